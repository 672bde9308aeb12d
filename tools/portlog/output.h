// Writing decoded entries as text lines or JSON objects, and the tool's own
// messages.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace portlog::cli {

// A line or JSON object in the making, appended to `out`: its pieces are
// gathered in a buffer on the stack and handed over a buffer at a time (and
// when the Line goes), so that a record costs one or two appends.
class Line {
 public:
  explicit Line(std::string& out) : out_(out) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() { flush(); }

  template <size_t N>
  Line& operator<<(const char (&literal)[N]) {
    static_assert(N <= 64, "a literal fits the room made for it");
    room(N - 1);
    std::memcpy(buf_ + n_, literal, N - 1);
    n_ += N - 1;
    return *this;
  }
  Line& put(std::string_view s) { return put(s.data(), s.size()); }
  Line& put(const char* s, size_t n) {
    if (n <= 16 && n_ + 16 <= sizeof buf_) {  // short: without a call
      char* d = buf_ + n_;
      if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
      } else {
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
      }
      n_ += n;
      return *this;
    }
    while (n > 0) {
      if (n_ == sizeof buf_) flush();
      const size_t k = n < sizeof buf_ - n_ ? n : sizeof buf_ - n_;
      std::memcpy(buf_ + n_, s, k);
      n_ += k;
      s += k;
      n -= k;
    }
    return *this;
  }
  Line& ch(char c) {
    room(1);
    buf_[n_++] = c;
    return *this;
  }
  template <typename Integer>
  Line& dec(Integer v) {
    room(24);
    if (v >= 0 && v < 10) {  // most header values
      buf_[n_++] = char('0' + v);
      return *this;
    }
    n_ = size_t(std::to_chars(buf_ + n_, buf_ + sizeof buf_, v).ptr - buf_);
    return *this;
  }
  // At least `width` (at most 16) digits, zeros in front.
  Line& dec(uint64_t v, size_t width);
  // At least `digits` (at most 16) lower-case hex digits.
  Line& hex_number(uint64_t v, int digits);
  // Bytes as lower-case hex pairs without separators.
  Line& hex(const uint8_t* p, size_t n);
  // A text on one line: CR, LF, TAB and backslash as \r \n \t \\, other
  // control bytes as \xHH, and with `high` (for a terminal) bytes 0x80-0xFF
  // as \xHH too; everything else as it stands.
  Line& escaped(std::string_view s, bool high);
  // A JSON string literal, quotes included. Each byte of 0x80 and above
  // becomes the code point of the same number (\u0080 to \u00ff), so no byte
  // is lost.
  Line& json(std::string_view s);

  // JSON members; `member` is `,"name":`.
  template <size_t N>
  Line& number(const char (&member)[N], uint64_t v) {
    return (*this << member).dec(v);
  }
  template <size_t N>
  Line& text(const char (&member)[N], std::string_view v) {
    return (*this << member).json(v);
  }
  template <size_t N>
  Line& bytes(const char (&member)[N], const uint8_t* p, size_t n) {
    return (*this << member).ch('"').hex(p, n).ch('"');
  }

 private:
  // Makes room for `n` bytes (at most 64) in the buffer.
  void room(size_t n) {
    if (n_ + n > sizeof buf_) flush();
  }
  void flush() {
    out_.append(buf_, n_);
    n_ = 0;
  }
  // Appends the escape of one byte of an escaped text (`json`: of a JSON
  // string).
  void escape(uint8_t c, bool json);

  std::string& out_;
  char buf_[512];
  size_t n_ = 0;
};

// Writes `text` on standard output: exit status 0, or 2 with a message
// when it cannot be written (0 when the reader of a pipe has gone).
int say(const std::string& text);
// "usage:" and a command's usage lines on standard output.
int show_usage(const char* usage);

// One message on standard error, "portlog: " first; both give exit status 2.
int usage_error(const std::string& message);  // adds a pointer to --help
int failure(const std::string& message);

}  // namespace portlog::cli
