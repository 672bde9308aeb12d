#include "format/conversion.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/digits.h"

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

  // `count` characters that write_first(at, n) stores, the first n of them
  // (all that are kept, at least 1) at `at`.
  template <typename WriteFirst>
  void produce(uint64_t count, WriteFirst&& write_first) {
    const uint64_t n = count < room() ? count : room();
    if (n) write_first(out_ + total_, size_t(n));
    total_ += count;
  }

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

uint64_t parse_number(std::string_view s, size_t& i) {
  uint64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (v <= kIntMax) v = v * 10 + uint64_t(s[i] - '0');
    ++i;
  }
  return v;
}

// Lays out prefix, leading zeros and a body of `body_total` characters in a
// field of the directive's width; write_body(at, n) stores the body's first n
// characters. A field that makes the rendering too long for printf writes
// nothing.
template <typename WriteBody>
void emit_field(RenderArea& a, const Directive& d, std::string_view prefix, uint64_t zeros,
                uint64_t body_total, bool zero_pad, WriteBody&& write_body) {
  const uint64_t content = prefix.size() + zeros + body_total;
  const uint64_t pad = d.has_width && d.width > content ? d.width - content : 0;
  if (a.total() + content + pad > kIntMax) {
    a.count_only(content + pad);
    return;
  }
  if (pad && !d.left && !(d.zero && zero_pad)) a.fill(' ', pad);
  for (const char c : prefix) a.put(c);
  const uint64_t all_zeros = zeros + (d.zero && zero_pad && !d.left ? pad : 0);
  if (all_zeros) a.fill('0', all_zeros);
  a.produce(body_total, write_body);
  if (pad && d.left) a.fill(' ', pad);
}

// A body held in a string, the first body.size() of its `body_total`
// characters (a body cut at kRenderMax counts the rest without holding it).
void emit_field(RenderArea& a, const Directive& d, std::string_view prefix, std::string_view body,
                uint64_t body_total, bool zero_pad) {
  emit_field(a, d, prefix, 0, body_total, zero_pad, [&](char* at, size_t n) {
    std::memcpy(at, body.data(), n < body.size() ? n : body.size());
  });
}

// Writes the n digits of v in a base of 2 to the power `shift` at `first`.
void put_by_shift(char* first, unsigned n, uint64_t v, unsigned shift, const char* digit_set) {
  const uint64_t mask = (uint64_t(1) << shift) - 1;
  for (char* p = first + n; p != first; v >>= shift) *--p = digit_set[v & mask];
}

// How an integer letter renders: decimal (shift 0) or in a base of 2 to the
// power `shift`, signed or not, its digits, and the prefix '#' gives.
struct IntegerStyle {
  uint8_t shift;
  bool is_signed;
  const char* digits;
  std::string_view alt_prefix;
};

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

constexpr std::array<IntegerStyle, 128> kIntegerStyles = [] {
  std::array<IntegerStyle, 128> s{};
  for (IntegerStyle& style : s) style = {0, false, kLowerDigits, ""};  // u
  s['d'].is_signed = s['i'].is_signed = true;
  s['o'].shift = 3;
  s['x'] = {4, false, kLowerDigits, "0x"};
  s['X'] = {4, false, kUpperDigits, "0X"};
  s['b'] = {1, false, kLowerDigits, "0b"};
  return s;
}();

// `conv` is one of d i o u x X b.
void render_integer(RenderArea& a, const Directive& d, char conv, uint64_t bits, bool wide) {
  const IntegerStyle& style = kIntegerStyles[uint8_t(conv) & 127];
  uint64_t mag = bits;
  bool negative = false;
  if (wide) {
    negative = style.is_signed && int64_t(bits) < 0;
  } else {
    const uint32_t v = uint32_t(bits);
    switch (d.width_class) {
      case Width::Zext64:
        mag = v;
        break;
      case Width::Char:
        mag = style.is_signed ? uint64_t(int64_t(int8_t(v))) : uint8_t(v);
        break;
      case Width::Short:
        mag = style.is_signed ? uint64_t(int64_t(int16_t(v))) : uint16_t(v);
        break;
      case Width::Int32:
        mag = style.is_signed ? uint64_t(int64_t(int32_t(v))) : v;
        break;
    }
    negative = style.is_signed && d.width_class != Width::Zext64 && int64_t(mag) < 0;
  }
  if (negative) mag = 0 - mag;

  // A zero with a precision of 0 has no digit.
  const unsigned n = mag != 0 ? digit_count(mag, style.shift) : d.has_prec && d.prec == 0 ? 0 : 1;

  const uint64_t prec = d.has_prec ? d.prec : 1;
  uint64_t zeros = prec > n ? prec - n : 0;
  // '#' with o: the first digit is a zero (a zero's only digit is one).
  if (d.alt && conv == 'o' && zeros == 0 && (n == 0 || mag != 0)) zeros = 1;

  std::string_view prefix;
  if (style.is_signed) {
    prefix = negative ? "-" : d.plus ? "+" : d.space ? " " : "";
  } else if (d.alt && mag != 0) {
    prefix = style.alt_prefix;
  }
  emit_field(a, d, prefix, zeros, n, !d.has_prec, [&](char* at, size_t kept) {
    // Straight into place when all the digits are kept.
    char whole[64];  // 64 binary digits at most
    char* digits = kept == n ? at : whole;
    if (style.shift == 0)
      put_decimal(digits, n, mag);
    else
      put_by_shift(digits, n, mag, style.shift, style.digits);
    if (digits != at) std::memcpy(at, digits, kept);
  });
}

void render_floating(RenderArea& a, const Directive& d, char conv, uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  const bool upper = conv == 'E' || conv == 'F' || conv == 'G';
  const char* sign = std::signbit(v) ? "-" : d.plus ? "+" : d.space ? " " : "";

  if (!std::isfinite(v)) {
    const char* word = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    emit_field(a, d, sign, word, 3, false);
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
  emit_field(a, d, sign, std::string_view(body, n < kRenderMax ? n : kRenderMax),
             uint64_t(n) + extra, true);
}

void render_char(RenderArea& a, const Directive& d, uint64_t bits) {
  const char c = char(uint8_t(bits));
  emit_field(a, d, "", std::string_view(&c, 1), 1, false);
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

namespace {

// What each byte is to a directive, looked up once per character.
enum Class : uint8_t {
  kOther,
  kFlagLeft,
  kFlagPlus,
  kFlagSpace,
  kFlagAlt,
  kFlagZero,
  kHalf,   // h
  kLong,   // l
  kWide,   // j z t q L: 64 bits on the device
  kIntel,  // I, I32, I64
  kWchar,  // w: no effect on the value
};

constexpr std::array<Class, 256> kClasses = [] {
  std::array<Class, 256> c{};
  c['-'] = kFlagLeft;
  c['+'] = kFlagPlus;
  c[' '] = kFlagSpace;
  c['#'] = kFlagAlt;
  c['0'] = kFlagZero;
  c['h'] = kHalf;
  c['l'] = kLong;
  for (const char w : {'j', 'z', 't', 'q', 'L'}) c[uint8_t(w)] = kWide;
  c['I'] = kIntel;
  c['w'] = kWchar;
  return c;
}();

Class class_of(char c) {
  return kClasses[uint8_t(c)];
}

}  // namespace

bool parse_directive_in_full(std::string_view s, size_t at, Directive& d) noexcept {
  size_t i = at + 1;
  for (; i < s.size(); ++i) {
    switch (class_of(s[i])) {
      case kFlagLeft:
        d.left = true;
        continue;
      case kFlagPlus:
        d.plus = true;
        continue;
      case kFlagSpace:
        d.space = true;
        continue;
      case kFlagAlt:
        d.alt = true;
        continue;
      case kFlagZero:
        d.zero = true;
        continue;
      default:
        break;
    }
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

  // At most one length modifier: h, hh, l, ll, j, z, t, q, L, w, I, I32 or
  // I64. A second one ends the directive, which is then malformed.
  if (i < s.size()) {
    const char c = s[i];
    switch (class_of(c)) {
      case kHalf:
      case kLong: {
        const bool doubled = i + 1 < s.size() && s[i + 1] == c;
        if (c == 'h')
          d.width_class = doubled ? Width::Char : Width::Short;
        else if (doubled)
          d.width_class = Width::Zext64;
        i += doubled ? 2 : 1;
        break;
      }
      case kWide:
        d.width_class = Width::Zext64;
        ++i;
        break;
      case kIntel:
        if (s.substr(i + 1, 2) == "32") {
          i += 3;
        } else {
          d.width_class = Width::Zext64;  // I and I64 are 64 bits wide on Windows x64
          i += s.substr(i + 1, 2) == "64" ? 3 : 1;
        }
        break;
      case kWchar:
        ++i;
        break;
      default:
        break;
    }
  }
  if (i >= s.size()) return false;
  d.conv = s[i];
  d.end = i + 1;
  return true;
}

uint32_t render_directive(const Directive& d, char letter, uint64_t bits, bool wide,
                          char* area) noexcept {
  // Only the field writes, once it is known to fit.
  if (d.too_large) return 0;
  RenderArea a(area);
  render_value(a, d, letter, bits, wide);
  return a.result();
}

uint32_t render_conversion(std::string_view spec, char letter, uint64_t bits, bool wide,
                           char* area) noexcept {
  Directive d;
  if (parse_directive(spec, 0, d) && d.end == spec.size() && is_conversion(d))
    return render_directive(d, letter, bits, wide, area);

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
    if (is_conversion(d)) {  // the last directive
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
