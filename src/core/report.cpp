/*
 * Formats one line into a 128-byte stack buffer and writes at most those 128 bytes of it.
 */
#include "core/report.h"

#include "core/platform.h"
#include "core/stream_state.h"

namespace portlog {

void print_line(const char* format, const uint64_t* values) noexcept {
  char text[128];
  const uint32_t n = line_text(text, sizeof text, format, values);
  write_standard_output(text, n < sizeof text ? n : sizeof text);
}

}  // namespace portlog
