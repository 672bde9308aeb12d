#include "output.h"

#include <cstdio>
#include <cstring>

namespace portlog::cli {
namespace {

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

// The length of the run of bytes from `p` that stand as they are under
// `plain`, looked at eight at a time while none of the eight needs a look of
// its own (a false alarm only costs that look).
size_t plain_run(const char* p, size_t n, uint8_t plain) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t odd = ((w - kOnes * 0x20) & ~w & kHighs) | zero_byte(w ^ (kOnes * '\\'));
    if (plain == kLine)
      odd |= zero_byte(w ^ (kOnes * 0x7F));
    else
      odd |= ((w + kOnes) | w) & kHighs;  // 0x7F and above
    if (plain == kJson) odd |= zero_byte(w ^ (kOnes * '"'));
    if (odd != 0) break;
  }
  while (i < n && (kPlain.table[uint8_t(p[i])] & plain) != 0) ++i;
  return i;
}

void append_escape_cell(std::string& out, uint8_t c) {
  const char cell[4] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 15]};
  out.append(cell, 4);
}

}  // namespace

void append_escaped(std::string& out, std::string_view s, bool high) {
  const uint8_t plain = high ? kTerminal : kLine;
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    i += plain_run(s.data() + i, s.size() - i, plain);
    if (i == s.size()) break;
    const uint8_t c = uint8_t(s[i]);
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
    i += plain_run(s.data() + i, s.size() - i, kJson);
    if (i == s.size()) break;
    const uint8_t c = uint8_t(s[i]);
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
        const char cell[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
        out.append(cell, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

int show_usage(const char* usage) {
  std::fputs("usage:\n", stdout);
  std::fputs(usage, stdout);
  return 0;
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
