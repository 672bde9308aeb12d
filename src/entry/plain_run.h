// Runs of bytes that a text line or a JSON string takes as they are: the
// renderers copy them whole and escape only the bytes between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace portlog::entry {

// Bytes that stand as they are: in a text line, in a text line on a
// terminal, in a JSON string.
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
inline size_t plain_run_words(const uint8_t* p, size_t n) {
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
  while (i < n && (kPlain.table[p[i]] & plain) != 0) ++i;
  return i;
}

#if defined(__SSE2__)
// The same, sixteen bytes at a time (SSE2 is part of every x86-64 processor).
// Bit i set: byte i of the block does not stand as it is.
template <uint8_t plain>
inline unsigned odd_bytes(__m128i x) {
  __m128i odd = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  if constexpr (plain == kLine) {  // below 0x20 compared unsigned, and 0x7F
    const __m128i low = _mm_set1_epi8(0x1F);
    odd = _mm_or_si128(odd, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
    odd = _mm_or_si128(odd, _mm_cmpeq_epi8(_mm_max_epu8(x, low), low));
  } else {
    // Below 0x20 or from 0x7F on in one compare: one more, signed, is
    // below 0x21 for 0x00-0x1F and 0x7F-0xFF (0x7F-0xFE turn negative, 0xFF
    // turns 0).
    odd = _mm_or_si128(odd, _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(1)), _mm_set1_epi8(0x21)));
  }
  if constexpr (plain == kJson) odd = _mm_or_si128(odd, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
  return unsigned(_mm_movemask_epi8(odd));
}

// The plain bytes at the start of a block of 16: 16 when all are.
template <uint8_t plain>
inline unsigned block_run(__m128i x) {
  return unsigned(__builtin_ctz(odd_bytes<plain>(x) | 0x10000u));
}

inline __m128i load_block(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The last n bytes at `p` (1 to 15) as a block, padded with plain bytes. It
// is put together in registers from loads that overlap inside the n bytes:
// no byte after them is read, and the block does not go through memory (a
// wide load of narrower stores would wait for them).
inline __attribute__((always_inline)) __m128i tail_block(const uint8_t* p, size_t n) {
  constexpr uint64_t kPad = 0x6161616161616161ull;  // 'a'
  uint64_t low, high = kPad;
  if (n >= 8) {
    low = load_le64(p);
    if (n > 8) high = (load_le64(p + n - 8) >> (8 * (16 - n))) | (kPad << (8 * (n - 8)));
  } else if (n >= 4) {
    low = load_le32(p) | (uint64_t(load_le32(p + n - 4)) << (8 * (n - 4))) | (kPad << (8 * n));
  } else {
    low = p[0] | (uint64_t(p[n / 2]) << (8 * (n / 2))) | (uint64_t(p[n - 1]) << (8 * (n - 1))) |
          (kPad << (8 * n));
  }
  return _mm_set_epi64x(int64_t(high), int64_t(low));
}

// The plain run of the last n (1 to 15) bytes at `p`.
template <uint8_t plain>
inline size_t tail_run(const uint8_t* p, size_t n) {
  const size_t run = block_run<plain>(tail_block(p, n));
  return run < n ? run : n;
}

template <uint8_t plain>
inline size_t plain_run(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const unsigned run = block_run<plain>(load_block(p + i));
    if (run < 16) return i + run;
  }
  if (i == n) return n;
  return i + tail_run<plain>(p + i, n - i);
}
#else
template <uint8_t plain>
inline size_t plain_run(const uint8_t* p, size_t n) {
  return plain_run_words<plain>(p, n);
}
#endif

}  // namespace portlog::entry
