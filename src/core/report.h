// The exported functions' diagnostic lines on the process's standard output.
#pragma once

#include <cstdint>

namespace portlog {

// Prints one of the library's own line formats (never outside text; see
// line_text) with up to three values.
void print_line(const char* format, const uint64_t* values) noexcept;

inline void print_line(const char* format, uint32_t a = 0, uint32_t b = 0) noexcept {
  const uint64_t values[] = {a, b, 0};
  print_line(format, values);
}

}  // namespace portlog
