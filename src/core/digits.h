// Digits of unsigned numbers, written straight into place: the formatter's
// conversions and the renderers' fields share them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace portlog {

// The number of digits of v != 0: decimal for a shift of 0, else in a base
// of 2 to the power `shift`.
inline unsigned digit_count(uint64_t v, unsigned shift) {
  const unsigned bits = 64 - unsigned(__builtin_clzll(v));
  if (shift != 0) return (bits + shift - 1) / shift;
  static constexpr uint64_t kPowers[20] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000,
                                           100000000000,
                                           1000000000000,
                                           10000000000000,
                                           100000000000000,
                                           1000000000000000,
                                           10000000000000000,
                                           100000000000000000,
                                           1000000000000000000,
                                           10000000000000000000u};
  const unsigned guess = bits * 1233 >> 12;  // about bits * log10(2)
  return guess + 1 - (v < kPowers[guess]);
}

// Two decimal digits of every number below 100.
inline constexpr std::array<char, 200> kDecimalPairs = [] {
  std::array<char, 200> p{};
  for (int i = 0; i < 100; ++i) {
    p[size_t(2 * i)] = char('0' + i / 10);
    p[size_t(2 * i + 1)] = char('0' + i % 10);
  }
  return p;
}();

// Writes the four digits of r < 10,000 at `p`.
inline void put_four_digits(char* p, uint32_t r) {
  const uint32_t high = (r * 5243) >> 19;  // r / 100 for every r below 10,000
  std::memcpy(p, &kDecimalPairs[size_t(high) * 2], 2);
  std::memcpy(p + 2, &kDecimalPairs[size_t(r - high * 100) * 2], 2);
}

// Writes the n decimal digits of v at `first`: four at a time, two each from
// a table, in 32-bit arithmetic once the rest fits 32 bits.
inline void put_decimal(char* first, unsigned n, uint64_t v) {
  char* p = first + n;
  for (; v > 0xFFFFFFFFu; v /= 10000) {
    p -= 4;
    put_four_digits(p, uint32_t(v % 10000));
  }
  uint32_t u = uint32_t(v);
  for (; u >= 10000; u /= 10000) {
    p -= 4;
    put_four_digits(p, u % 10000);
  }
  if (u >= 100) {
    const uint32_t high = (u * 5243) >> 19;
    p -= 2;
    std::memcpy(p, &kDecimalPairs[size_t(u - high * 100) * 2], 2);
    u = high;
  }
  if (u >= 10) {
    std::memcpy(p - 2, &kDecimalPairs[size_t(u) * 2], 2);
  } else {
    p[-1] = char('0' + u);
  }
}

}  // namespace portlog
