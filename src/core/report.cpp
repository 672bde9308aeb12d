#include "core/report.h"

#include <cstdio>

#include "core/stream_state.h"

namespace portlog {

void print_line(const char* format, const uint64_t* values) noexcept {
  char text[128];
  const uint32_t n = line_text(text, sizeof text, format, values);
  std::fwrite(text, 1, n < sizeof text ? n : sizeof text, stdout);
}

}  // namespace portlog
