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
// The plain bytes at the start of one block of 16: 16 when all are.
template <uint8_t plain>
inline unsigned plain_block(const uint8_t* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i odd =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
  if constexpr (plain == kLine) {  // below 0x20, compared unsigned
    const __m128i low = _mm_set1_epi8(0x1F);
    odd = _mm_or_si128(odd, _mm_cmpeq_epi8(_mm_max_epu8(x, low), low));
  } else {  // below 0x20 or from 0x80 on: below 0x20 compared signed
    odd = _mm_or_si128(odd, _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
  }
  if constexpr (plain == kJson) odd = _mm_or_si128(odd, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
  return unsigned(__builtin_ctz(unsigned(_mm_movemask_epi8(odd)) | 0x10000u));
}

// The plain run of the last n (below 16) bytes at `p`, looked at as a block
// of their own: `tail` receives them, padded with plain bytes.
template <uint8_t plain>
inline size_t tail_run(const uint8_t* p, size_t n, uint8_t (&tail)[16]) {
  std::memset(tail, 'a', sizeof tail);
  copy_bytes(tail, p, n & 15);  // n is below 16 (and the compiler sees it)
  const size_t run = plain_block<plain>(tail);
  return run < n ? run : n;
}

template <uint8_t plain>
inline size_t plain_run(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const unsigned run = plain_block<plain>(p + i);
    if (run < 16) return i + run;
  }
  if (i == n) return n;
  uint8_t tail[16];
  return i + tail_run<plain>(p + i, n - i, tail);
}
#else
template <uint8_t plain>
inline size_t plain_run(const uint8_t* p, size_t n) {
  return plain_run_words<plain>(p, n);
}
#endif

}  // namespace portlog::entry
