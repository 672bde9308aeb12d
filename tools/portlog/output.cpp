#include "output.h"

#include <charconv>
#include <cstdio>

namespace portlog::cli {
namespace {

const char kDigits[] = "0123456789abcdef";

// Bytes that stand as they are: bit 0 in a text line, bit 1 in a text line
// on a terminal, bit 2 in a JSON string.
constexpr uint8_t kLine = 1, kTerminal = 2, kJson = 4;
struct Plain {
  uint8_t table[256];
  constexpr Plain() : table() {
    for (int c = 0x20; c < 0x7F; ++c) table[c] = kLine | kTerminal | kJson;
    table[uint8_t('\\')] = 0;
    table[uint8_t('"')] = kLine | kTerminal;
    for (int c = 0x80; c < 0x100; ++c) table[c] = kLine;
  }
};
constexpr Plain kPlain;

void append_escape_cell(std::string& out, uint8_t c) {
  const char cell[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
  out.append(cell, 4);
}

}  // namespace

void append_hex(std::string& out, const uint8_t* p, size_t n) {
  const size_t at = out.size();
  out.resize(at + 2 * n);
  char* d = out.data() + at;
  for (size_t i = 0; i < n; ++i) {
    d[2 * i] = kDigits[p[i] >> 4];
    d[2 * i + 1] = kDigits[p[i] & 15];
  }
}

void append_hex_number(std::string& out, uint64_t v, int digits) {
  char s[16];
  int n = 0;
  do {
    s[15 - n++] = kDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  for (; n < digits && n < 16; ++n) s[15 - n] = '0';
  out.append(s + 16 - n, size_t(n));
}

void append_decimal(std::string& out, uint64_t v) {
  char s[24];
  const auto r = std::to_chars(s, s + sizeof s, v);
  out.append(s, size_t(r.ptr - s));
}

void append_decimal(std::string& out, int64_t v) {
  char s[24];
  const auto r = std::to_chars(s, s + sizeof s, v);
  out.append(s, size_t(r.ptr - s));
}

void append_escaped(std::string& out, std::string_view s, bool high) {
  const uint8_t plain = high ? kTerminal : kLine;
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t c = uint8_t(s[i]);
    if ((kPlain.table[c] & plain) != 0) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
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
        append_escape_cell(out, c);
    }
  }
  out.append(s.data() + run, s.size() - run);
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t c = uint8_t(s[i]);
    if ((kPlain.table[c] & kJson) != 0) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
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
      default: {
        const char cell[6] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 15]};
        out.append(cell, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  append_hex(s, p, n);
  return s;
}

std::string escape_text(std::string_view s, bool high) {
  std::string out;
  append_escaped(out, s, high);
  return out;
}

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "portlog: %s (see portlog --help)\n", message.c_str());
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "portlog: %s\n", message.c_str());
  return 2;
}

}  // namespace portlog::cli
