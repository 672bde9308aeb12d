#include "output.h"

#include <cerrno>
#include <cstdio>

#include "platform.h"

namespace portlog::cli {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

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
template <uint8_t plain>
size_t plain_run(const char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t odd = ((w - kOnes * 0x20) & ~w & kHighs) | zero_byte(w ^ (kOnes * '\\'));
    if constexpr (plain == kLine)
      odd |= zero_byte(w ^ (kOnes * 0x7F));
    else
      odd |= ((w + kOnes) | w) & kHighs;  // 0x7F and above
    if constexpr (plain == kJson) odd |= zero_byte(w ^ (kOnes * '"'));
    if (odd != 0) break;
  }
  while (i < n && (kPlain.table[uint8_t(p[i])] & plain) != 0) ++i;
  return i;
}

}  // namespace

Line& Line::dec(uint64_t v, size_t width) {
  room(40);
  char digits[24];
  const size_t n = size_t(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
  for (size_t i = n; i < width; ++i) buf_[n_++] = '0';
  std::memcpy(buf_ + n_, digits, n);
  n_ += n;
  return *this;
}

Line& Line::hex_number(uint64_t v, int digits) {
  room(16);
  char s[16];
  int n = 0;
  do {
    s[15 - n++] = kHexDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  for (; n < digits && n < 16; ++n) s[15 - n] = '0';
  std::memcpy(buf_ + n_, s + 16 - n, size_t(n));
  n_ += size_t(n);
  return *this;
}

Line& Line::hex(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    room(2);
    buf_[n_++] = kHexDigits[p[i] >> 4];
    buf_[n_++] = kHexDigits[p[i] & 15];
  }
  return *this;
}

void Line::escape(uint8_t c, bool json) {
  room(6);
  char* d = buf_ + n_;
  d[0] = '\\';
  switch (c) {
    case '\r':
      d[1] = 'r';
      break;
    case '\n':
      d[1] = 'n';
      break;
    case '\t':
      d[1] = 't';
      break;
    case '\\':
    case '"':
      d[1] = char(c);
      break;
    default:
      if (json) {
        std::memcpy(d + 1, "u00", 3);
        d[4] = kHexDigits[c >> 4];
        d[5] = kHexDigits[c & 15];
        n_ += 6;
        return;
      }
      d[1] = 'x';
      d[2] = kHexDigits[c >> 4];
      d[3] = kHexDigits[c & 15];
      n_ += 4;
      return;
  }
  n_ += 2;
}

Line& Line::escaped(std::string_view s, bool high) {
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t run = high ? plain_run<kTerminal>(s.data() + i, s.size() - i)
                            : plain_run<kLine>(s.data() + i, s.size() - i);
    put(s.data() + i, run);
    i += run;
    if (i < s.size()) escape(uint8_t(s[i]), false);
  }
  return *this;
}

Line& Line::json(std::string_view s) {
  ch('"');
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t run = plain_run<kJson>(s.data() + i, s.size() - i);
    put(s.data() + i, run);
    i += run;
    if (i < s.size()) escape(uint8_t(s[i]), true);
  }
  return ch('"');
}

int say(const std::string& text) {
  if (write_all(1, text.data(), text.size()) || is_broken_pipe(errno)) return 0;
  return failure(std::string("cannot write standard output: ") + std::strerror(errno));
}

int show_usage(const char* usage) {
  return say("usage:\n" + std::string(usage));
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
