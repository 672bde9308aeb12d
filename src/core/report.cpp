#include "core/report.h"

#include <cstdarg>
#include <cstdio>

namespace portlog {

void report(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

}  // namespace portlog
