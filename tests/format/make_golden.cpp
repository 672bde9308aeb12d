// Writes the formatter's golden cases: random conversion specifications and
// values rendered by the platform's snprintf (glibc), the reference for the
// printf rules. The values are typed as the device's printf would see them:
// a 32-bit value for a single 'l' or none, narrowed by h and hh, widened
// without sign extension for j, z and t; 64 bits after "ll"; doubles.
//
//   portlog_make_golden > tests/format/golden_conversions.txt
//
// Each line: specification, TAB, value bytes in hex (block order), TAB, the
// expected rendering (at most 127 characters; none of them a TAB).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

std::mt19937_64 rng(20261220);

uint64_t pick(uint64_t n) {
  return rng() % n;
}

std::string flags() {
  std::string f;
  const char* all = "-+ #0";
  for (int i = 0; i < 5; ++i)
    if (pick(3) == 0) f += all[i];
  if (!f.empty() && pick(4) == 0) std::swap(f[0], f[f.size() - 1]);
  return f;
}

std::string width_and_precision(bool floating) {
  std::string s;
  switch (pick(5)) {
    case 0:
      break;
    case 1:
      s += std::to_string(pick(12));
      break;
    case 2:
      s += std::to_string(pick(40));
      break;
    default:
      s += std::to_string(100 + pick(40));
      break;  // around the 127-character cut
  }
  if (s == "0") s.clear();
  switch (pick(4)) {
    case 0:
      break;
    case 1:
      s += ".";
      break;
    case 2:
      s += "." + std::to_string(pick(floating ? 20 : 12));
      break;
    default:
      s += "." + std::to_string(pick(floating ? 140 : 130));
      break;
  }
  return s;
}

uint64_t random_bits(bool wide) {
  switch (pick(6)) {
    case 0:
      return 0;
    case 1:
      return wide ? UINT64_MAX - pick(3) : 0xFFFFFFFFu - pick(3);
    case 2:
      return wide ? 0x8000000000000000ull : 0x80000000u;
    case 3:
      return pick(300);
    default:
      return wide ? rng() : uint32_t(rng());
  }
}

double random_double() {
  switch (pick(8)) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return double(int64_t(pick(2000000)) - 1000000) / 1000.0;
    case 3:
      return std::ldexp(double(rng() >> 11), int(pick(200)) - 150);
    case 4:
      return 5e-324 * double(pick(100) + 1);  // subnormal
    case 5:
      return std::ldexp(1.0, int(pick(2000)) - 1000) * (pick(2) ? -1 : 1);
    case 6:
      return 0.5 + double(pick(10));  // halves: rounding ties
    default: {
      uint64_t bits;
      do bits = rng();
      while (((bits >> 52) & 0x7FF) == 0x7FF);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
  }
}

void emit(const std::string& spec, const unsigned char* value, size_t width, const char* text) {
  std::string hex;
  char cell[3];
  for (size_t i = 0; i < width; ++i) {
    std::snprintf(cell, sizeof cell, "%02x", value[i]);
    hex += cell;
  }
  std::printf("%s\t%s\t%.127s\n", spec.c_str(), hex.c_str(), text);
}

}  // namespace

int main() {
  char out[4096];
  const char* int_letters = "diouxX";
  const char* float_letters = "efgEFG";
  const char* lengths[] = {"", "", "h", "hh", "l", "ll", "j", "z", "t"};
  for (int n = 0; n < 1500; ++n) {
    const std::string len = lengths[pick(9)];
    const char letter = int_letters[pick(6)];
    const std::string spec = "%" + flags() + width_and_precision(false) + len + letter;
    const bool wide = len == "ll";
    const uint64_t bits = random_bits(wide);
    // The reference call: a single 'l' is 32 bits on the device.
    std::string ref = spec;
    if (len == "l") ref.erase(ref.size() - 2, 1);
    const bool is_signed = letter == 'd' || letter == 'i';
    if (wide) {
      std::snprintf(out, sizeof out, ref.c_str(),
                    is_signed ? (long long)bits : (unsigned long long)bits);
    } else if (len == "j" || len == "z" || len == "t") {
      std::snprintf(out, sizeof out, ref.c_str(), uint64_t(uint32_t(bits)));
    } else {
      std::snprintf(out, sizeof out, ref.c_str(),
                    is_signed ? int(int32_t(uint32_t(bits))) : unsigned(bits));
    }
    unsigned char value[8];
    for (int i = 0; i < 8; ++i) value[i] = (unsigned char)(bits >> (8 * i));
    emit(spec, value, wide ? 8 : 4, out);
  }
  for (int n = 0; n < 1500; ++n) {
    const char letter = float_letters[pick(6)];
    const std::string spec =
        "%" + flags() + width_and_precision(true) + (pick(5) == 0 ? "l" : "") + letter;
    const double d = random_double();
    std::snprintf(out, sizeof out, spec.c_str(), d);
    unsigned char value[8];
    std::memcpy(value, &d, 8);
    emit(spec, value, 8, out);
  }
  for (int n = 0; n < 200; ++n) {
    const std::string spec = "%" + flags() + width_and_precision(false) + "c";
    const unsigned v = 32 + unsigned(pick(95));
    std::snprintf(out, sizeof out, spec.c_str(), int(v));
    const unsigned char value[4] = {(unsigned char)v, 0, 0, 0};
    emit(spec, value, 4, out);
  }
  return 0;
}
