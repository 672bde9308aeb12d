// Writing decoded entries as text lines or JSON objects, and the tool's own
// messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace portlog::cli {

// Bytes as lower-case hex pairs without separators, appended to `out`.
void append_hex(std::string& out, const uint8_t* p, size_t n);
// A number as `digits` lower-case hex digits at least.
void append_hex_number(std::string& out, uint64_t v, int digits);
void append_decimal(std::string& out, uint64_t v);
void append_decimal(std::string& out, int64_t v);

// A text on one line: CR, LF, TAB and backslash as \r \n \t \\, other control
// bytes as \xHH, and with `high` (for a terminal) bytes 0x80-0xFF as \xHH too;
// everything else as it stands.
void append_escaped(std::string& out, std::string_view s, bool high);

// A JSON string literal, quotes included. Each byte of 0x80 and above becomes
// the code point of the same number (\u0080 to \u00ff), so no byte is lost.
void append_json_string(std::string& out, std::string_view s);

// The same, as strings.
std::string hex(const uint8_t* p, size_t n);
std::string escape_text(std::string_view s, bool high = false);
std::string json_string(std::string_view s);

// One message on standard error, "portlog: " first; both give exit status 2.
int usage_error(const std::string& message);  // adds a pointer to --help
int failure(const std::string& message);

}  // namespace portlog::cli
