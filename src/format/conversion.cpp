#include "format/conversion.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace portlog {
namespace {

constexpr uint64_t kIntMax = 2147483647;  // a longer rendering is a printf error

// Collects a rendering: keeps the first kRenderMax characters and counts the
// rest without storing them, so a width of two thousand million costs nothing.
class RenderArea {
 public:
  explicit RenderArea(char* out) : out_(out) {}

  void put(char c) { fill(c, 1); }

  void fill(char c, uint64_t count) {
    const uint64_t n = count < room() ? count : room();
    if (n) std::memset(out_ + total_, c, size_t(n));
    total_ += count;
  }

  void write(const char* s, uint64_t count) {
    const uint64_t n = count < room() ? count : room();
    if (n) std::memcpy(out_ + total_, s, size_t(n));
    total_ += count;
  }

  // Counts characters that lie past what is kept.
  void count_only(uint64_t count) { total_ += count; }

  uint64_t total() const { return total_; }
  // The number of characters kept; 0 when the whole rendering is longer than
  // printf can count, a rendering error.
  uint32_t result() const {
    return total_ > kIntMax ? 0 : uint32_t(total_ < kRenderMax ? total_ : kRenderMax);
  }

 private:
  uint64_t room() const { return total_ < kRenderMax ? kRenderMax - total_ : 0; }

  char* out_;
  uint64_t total_ = 0;
};

// How a 32-bit value is handed to the renderer, by the length letters.
enum class Width { Int32, Char, Short, Zext64 };

struct Directive {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  bool has_width = false, has_prec = false;
  uint64_t width = 0, prec = 0;
  bool too_large = false;  // a width or precision beyond 2,147,483,647
  Width width_class = Width::Int32;
  char conv = 0;
  size_t end = 0;  // one past the conversion character
};

uint64_t parse_number(std::string_view s, size_t& i) {
  uint64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (v <= kIntMax) v = v * 10 + uint64_t(s[i] - '0');
    ++i;
  }
  return v;
}

// Parses the directive that starts at the '%' at `at`. False when the text
// ends before its conversion character.
bool parse_directive(std::string_view s, size_t at, Directive& d) {
  size_t i = at + 1;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '-')
      d.left = true;
    else if (c == '+')
      d.plus = true;
    else if (c == ' ')
      d.space = true;
    else if (c == '#')
      d.alt = true;
    else if (c == '0')
      d.zero = true;
    else
      break;
  }
  // A '*' would take a further argument: only the conversion's own value is
  // ever supplied, so a starred width or precision counts as not given.
  if (i < s.size() && s[i] == '*') {
    ++i;
  } else if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
    d.has_width = true;
    d.width = parse_number(s, i);
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i < s.size() && s[i] == '*') {
      ++i;
    } else {
      d.has_prec = true;
      d.prec = parse_number(s, i);
    }
  }
  d.too_large = d.width > kIntMax || d.prec > kIntMax;

  bool zext = false;
  int h = 0, l = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == 'h') {
      ++h;
    } else if (c == 'l') {
      ++l;
    } else if (c == 'j' || c == 'z' || c == 't' || c == 'q' || c == 'L') {
      zext = true;
    } else if (c == 'I') {
      if (s.substr(i + 1, 2) == "32") {
        i += 2;
      } else {
        if (s.substr(i + 1, 2) == "64") i += 2;
        zext = true;  // I and I64 are 64 bits wide on Windows x64
      }
    } else if (c != 'w') {
      break;
    }
  }
  if (i >= s.size()) return false;
  if (zext || l >= 2)
    d.width_class = Width::Zext64;
  else if (h >= 2)
    d.width_class = Width::Char;
  else if (h == 1)
    d.width_class = Width::Short;
  d.conv = s[i];
  d.end = i + 1;
  return true;
}

// Lays out prefix, leading zeros and body in a field of the directive's width.
// A field that makes the rendering too long for printf writes nothing.
void emit_field(RenderArea& a, const Directive& d, std::string_view prefix, uint64_t zeros,
                std::string_view body, uint64_t body_total, bool zero_pad) {
  const uint64_t content = prefix.size() + zeros + body_total;
  const uint64_t pad = d.has_width && d.width > content ? d.width - content : 0;
  if (a.total() + content + pad > kIntMax) {
    a.count_only(content + pad);
    return;
  }
  if (pad && !d.left && !(d.zero && zero_pad)) a.fill(' ', pad);
  a.write(prefix.data(), prefix.size());
  a.fill('0', zeros + (d.zero && zero_pad && !d.left ? pad : 0));
  a.write(body.data(), body.size());
  a.count_only(body_total - body.size());
  if (pad && d.left) a.fill(' ', pad);
}

void render_integer(RenderArea& a, const Directive& d, char conv, uint64_t bits, bool wide) {
  const bool is_signed = conv == 'd' || conv == 'i';
  uint64_t mag = bits;
  bool negative = false;
  if (wide) {
    negative = is_signed && int64_t(bits) < 0;
  } else {
    const uint32_t v = uint32_t(bits);
    switch (d.width_class) {
      case Width::Zext64:
        mag = v;
        break;
      case Width::Char:
        mag = is_signed ? uint64_t(int64_t(int8_t(v))) : uint8_t(v);
        break;
      case Width::Short:
        mag = is_signed ? uint64_t(int64_t(int16_t(v))) : uint16_t(v);
        break;
      case Width::Int32:
        mag = is_signed ? uint64_t(int64_t(int32_t(v))) : v;
        break;
    }
    negative = is_signed && d.width_class != Width::Zext64 && int64_t(mag) < 0;
  }
  if (negative) mag = 0 - mag;

  const int base = conv == 'o' ? 8 : conv == 'b' ? 2 : (conv == 'x' || conv == 'X') ? 16 : 10;
  char buf[64];  // 64 binary digits at most
  size_t n = 0;
  if (mag != 0 || !(d.has_prec && d.prec == 0)) {
    // std::to_chars takes its digits by the constant base, decimal two at a time.
    n = size_t(std::to_chars(buf, buf + sizeof buf, mag, base).ptr - buf);
    if (conv == 'X')
      for (size_t k = 0; k < n; ++k)
        if (buf[k] >= 'a') buf[k] = char(buf[k] - 'a' + 'A');
  }
  const std::string_view digits(buf, n);

  const uint64_t prec = d.has_prec ? d.prec : 1;
  uint64_t zeros = prec > n ? prec - n : 0;
  // '#' with o: the first digit is a zero.
  if (d.alt && conv == 'o' && zeros == 0 && (n == 0 || digits[0] != '0')) zeros = 1;

  std::string_view prefix;
  if (is_signed) {
    prefix = negative ? "-" : d.plus ? "+" : d.space ? " " : "";
  } else if (d.alt && mag != 0) {
    prefix = conv == 'x' ? "0x" : conv == 'X' ? "0X" : conv == 'b' ? "0b" : "";
  }
  emit_field(a, d, prefix, zeros, digits, digits.size(), !d.has_prec);
}

void render_floating(RenderArea& a, const Directive& d, char conv, uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  const bool upper = conv == 'E' || conv == 'F' || conv == 'G';
  const char* sign = std::signbit(v) ? "-" : d.plus ? "+" : d.space ? " " : "";

  if (!std::isfinite(v)) {
    const char* word = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    emit_field(a, d, sign, 0, word, 3, false);
    return;
  }

  // Past 1,100 digits every double's expansion is exact, so a larger precision
  // only appends zeros: render with 1,100 and count the rest. %g without '#'
  // drops those zeros again.
  constexpr uint64_t kExactDigits = 1100;
  uint64_t prec = d.has_prec ? d.prec : 6;
  uint64_t extra = 0;
  if (prec > kExactDigits) {
    const bool general = conv == 'g' || conv == 'G';
    extra = general && !d.alt ? 0 : prec - kExactDigits;
    prec = kExactDigits;
  }

  char body[1600];  // the longest: 309 integer digits, a point, 1,100 decimals
  size_t n;
  if (!d.alt) {
    // Shortest path: the digits as printf renders them in the C locale.
    const std::chars_format style = conv == 'f' || conv == 'F'   ? std::chars_format::fixed
                                    : conv == 'e' || conv == 'E' ? std::chars_format::scientific
                                                                 : std::chars_format::general;
    const std::to_chars_result r =
        std::to_chars(body, body + sizeof body, std::fabs(v), style, int(prec));
    if (r.ec != std::errc()) return;
    n = size_t(r.ptr - body);
    if (upper)
      for (size_t i = 0; i < n; ++i)
        if (body[i] == 'e') body[i] = 'E';
  } else {
    // '#' keeps the point and trailing zeros: printf with a specification
    // rebuilt from the flag, the precision and the letter.
    char spec[16] = {'%', '#', '.'};
    size_t at = 3;
    char digits[8];
    size_t nd = 0;
    for (uint64_t p = prec; nd == 0 || p != 0; p /= 10) digits[nd++] = char('0' + p % 10);
    while (nd) spec[at++] = digits[--nd];
    spec[at++] = conv;
    spec[at] = '\0';
    const int written = std::snprintf(body, sizeof body, spec, std::fabs(v));
    if (written <= 0) return;
    n = size_t(written);
  }
  emit_field(a, d, sign, 0, std::string_view(body, n < kRenderMax ? n : kRenderMax),
             uint64_t(n) + extra, true);
}

void render_char(RenderArea& a, const Directive& d, uint64_t bits) {
  const char c = char(uint8_t(bits));
  emit_field(a, d, "", 0, std::string_view(&c, 1), 1, false);
}

// The conversion itself: the value rendered by the directive, with the
// walker's letter.
void render_value(RenderArea& a, const Directive& d, char letter, uint64_t bits, bool wide) {
  if (letter_kind(letter) == Letter::kFloating) {
    render_floating(a, d, letter, bits);
  } else if (letter == 'c') {
    render_char(a, d, bits);
  } else {
    render_integer(a, d, letter, bits, wide);
  }
}

}  // namespace

uint32_t render_conversion(std::string_view spec, char letter, uint64_t bits, bool wide,
                           char* area) noexcept {
  Directive d;
  if (parse_directive(spec, 0, d) && d.end == spec.size()) {
    // The usual case, one directive: only the field writes, once it is known to fit.
    if (d.too_large) return 0;
    RenderArea a(area);
    render_value(a, d, letter, bits, wide);
    return a.result();
  }

  // Several directives ("%%d", "%n%5d"): rendered aside, kept only when whole.
  char staging[kRenderMax];
  RenderArea a(staging);
  size_t i = 0;
  while (i < spec.size()) {
    if (spec[i] != '%') {
      a.put(spec[i++]);
      continue;
    }
    d = Directive();
    if (!parse_directive(spec, i, d)) {
      a.write(spec.data() + i, spec.size() - i);
      break;
    }
    if (d.too_large) return 0;
    if (d.end == spec.size()) {
      render_value(a, d, letter, bits, wide);
    } else if (d.conv == '%') {
      a.put('%');
    } else if (d.conv != 'n') {  // 'n' writes nothing, anywhere
      a.write(spec.data() + i, d.end - i);
    }
    i = d.end;
  }
  const uint32_t n = a.result();
  if (n) std::memcpy(area, staging, n);
  return n;
}

}  // namespace portlog
