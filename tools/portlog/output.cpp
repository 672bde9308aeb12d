#include "output.h"

#include <cstdio>

namespace portlog::cli {

std::string hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string escape_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const uint8_t c = uint8_t(ch);
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += hex(&c, 1);
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (const char ch : s) {
    const uint8_t c = uint8_t(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char cell[8];
          std::snprintf(cell, sizeof cell, "\\u%04x", unsigned(c));
          out += cell;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

void JsonLine::key(std::string_view name) {
  if (!body_.empty()) body_ += ",";
  body_ += json_string(name);
  body_ += ":";
}

JsonLine& JsonLine::field(std::string_view name, std::string_view text) {
  key(name);
  body_ += json_string(text);
  return *this;
}

JsonLine& JsonLine::number(std::string_view name, int64_t v) {
  key(name);
  body_ += std::to_string(v);
  return *this;
}

JsonLine& JsonLine::unsigned_number(std::string_view name, uint64_t v) {
  key(name);
  body_ += std::to_string(v);
  return *this;
}

JsonLine& JsonLine::bytes(std::string_view name, const uint8_t* p, size_t n) {
  key(name);
  body_ += "\"" + hex(p, n) + "\"";
  return *this;
}

JsonLine& JsonLine::null(std::string_view name) {
  key(name);
  body_ += "null";
  return *this;
}

}  // namespace portlog::cli
