// Writing decoded entries as text lines or JSON objects.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace portlog::cli {

// Bytes as lower-case hex pairs without separators.
std::string hex(const uint8_t* p, size_t n);

// A rendered text on one line: CR, LF, TAB and backslash as \r \n \t \\,
// other control bytes as \xHH; everything else as it stands.
std::string escape_text(std::string_view s);

// A JSON string literal, quotes included. Each byte of 0x80 and above becomes
// the code point of the same number (\u0080 to \u00ff), so no byte is lost.
std::string json_string(std::string_view s);

// One JSON object, built field by field in order.
class JsonLine {
 public:
  JsonLine& field(std::string_view name, std::string_view text);  // a string
  JsonLine& number(std::string_view name, int64_t v);
  JsonLine& unsigned_number(std::string_view name, uint64_t v);
  JsonLine& bytes(std::string_view name, const uint8_t* p, size_t n);  // as hex
  JsonLine& null(std::string_view name);
  const std::string& body() const { return body_; }

 private:
  void key(std::string_view name);
  std::string body_;
};

}  // namespace portlog::cli
