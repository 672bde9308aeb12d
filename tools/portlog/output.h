// Writing decoded entries as text lines or JSON objects, and the tool's own
// messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace portlog::cli {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes as lower-case hex pairs without separators, appended to `out`.
inline void append_hex(std::string& out, const uint8_t* p, size_t n) {
  const size_t at = out.size();
  out.resize(at + 2 * n);
  char* d = out.data() + at;
  for (size_t i = 0; i < n; ++i) {
    d[2 * i] = kHexDigits[p[i] >> 4];
    d[2 * i + 1] = kHexDigits[p[i] & 15];
  }
}

// A text on one line: CR, LF, TAB and backslash as \r \n \t \\, other control
// bytes as \xHH, and with `high` (for a terminal) bytes 0x80-0xFF as \xHH too;
// everything else as it stands.
void append_escaped(std::string& out, std::string_view s, bool high);

// A JSON string literal, quotes included. Each byte of 0x80 and above becomes
// the code point of the same number (\u0080 to \u00ff), so no byte is lost.
void append_json_string(std::string& out, std::string_view s);

// "usage:" and a command's usage lines on standard output; exit status 0.
int show_usage(const char* usage);

// One message on standard error, "portlog: " first; both give exit status 2.
int usage_error(const std::string& message);  // adds a pointer to --help
int failure(const std::string& message);

}  // namespace portlog::cli
