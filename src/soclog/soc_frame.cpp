// prvCrc16 and pyMakeSocLogPacket.
#include "soclog/soc_frame.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/bytes.h"
#include "core/platform.h"
#include "portlog.h"

namespace portlog {

namespace {

// The register after eight more bytes, taken as one little-endian word.
inline uint16_t crc16_step8(uint16_t crc, uint64_t word) {
  const uint64_t w = word ^ crc;
  return uint16_t(kCrc16Table[7][w & 0xFF] ^ kCrc16Table[6][(w >> 8) & 0xFF] ^
                  kCrc16Table[5][(w >> 16) & 0xFF] ^ kCrc16Table[4][(w >> 24) & 0xFF] ^
                  kCrc16Table[3][(w >> 32) & 0xFF] ^ kCrc16Table[2][(w >> 40) & 0xFF] ^
                  kCrc16Table[1][(w >> 48) & 0xFF] ^ kCrc16Table[0][w >> 56]);
}

}  // namespace

uint16_t crc16_tables(const uint8_t* bytes, uint32_t count) noexcept {
  uint16_t crc = 0;
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) crc = crc16_step8(crc, load_le64(bytes + i));
  for (; i < count; ++i) crc = crc16_update(crc, bytes[i]);
  return crc;
}

#if defined(__x86_64__)
namespace {

// Folding by carry-less multiplication. In a 128-bit lane, bit i of the 16
// bytes (little-endian) is the coefficient of x^(127 - i) of a block of the
// message read as a polynomial, the first bit highest, as the reflected CRC
// takes it. The lane holds a polynomial congruent to the message so far,
// modulo P = x^16 + x^15 + x^2 + 1; moving it past the next block multiplies
// it by x^128: its upper half (the low quadword) by x^192 mod P, its lower half
// by x^128 mod P. A 64-bit carry-less product of two such reflected halves
// comes out one place short (x^126 is its top), so the constants are x^191 and
// x^127 mod P, reflected into the top 16 bits of a quadword.
constexpr uint64_t reflected_x_power(unsigned k) {
  uint32_t r = 1;  // x^k mod P, bit d holding x^d
  for (unsigned i = 0; i < k; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x18005;
  }
  uint64_t q = 0;
  for (unsigned d = 0; d < 16; ++d)
    if ((r >> d) & 1) q |= uint64_t(1) << (63 - d);
  return q;
}
constexpr uint64_t kFoldLow = reflected_x_power(191);   // for the low quadword
constexpr uint64_t kFoldHigh = reflected_x_power(127);  // for the high quadword

// Shuffle masks that move the first n bytes of a block to its end, zeros in
// front: at index n, 16 - n bytes of 0x80 (zero) and then 0, 1, 2, ...
alignas(16) constexpr uint8_t kMoveToEnd[32] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15};

// Needs count >= 16. Leading zero bytes leave this CRC (initial value 0) as
// it is, so the first count % 16 bytes are read as a block with zeros in
// front, and every block after it is whole. The lane is then a 16-byte
// message with the same CRC, which the tables finish.
__attribute__((target("pclmul,ssse3"))) uint16_t crc16_folding(const uint8_t* bytes,
                                                               uint32_t count) noexcept {
  const __m128i fold = _mm_set_epi64x(int64_t(kFoldHigh), int64_t(kFoldLow));
  const uint32_t head = count % 16;
  __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  if (head != 0) {
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMoveToEnd + head));
    lane = _mm_shuffle_epi8(lane, mask);
  }
  for (uint32_t at = head != 0 ? head : 16; at < count; at += 16) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    lane = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, fold, 0x00),
                                       _mm_clmulepi64_si128(lane, fold, 0x11)),
                         next);
  }
  const uint64_t low = uint64_t(_mm_cvtsi128_si64(lane));
  const uint64_t high = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lane, lane)));
  return crc16_step8(crc16_step8(0, low), high);
}

}  // namespace
#endif

uint16_t prvCrc16(const uint8_t* bytes, uint16_t count) noexcept {
#if defined(__x86_64__)
  static const bool folds = cpu_has_carryless_multiply();
  if (folds && count >= 16) return crc16_folding(bytes, count);
#endif
  return crc16_tables(bytes, count);
}

namespace {

// Writes one body byte escaped; returns the number of bytes written.
inline uint32_t put_escaped(uint8_t* out, uint8_t b) {
  if (b == 0xA5 || b == 0xA6) {
    out[0] = 0xA6;
    out[1] = b == 0xA5 ? 0x01 : 0x02;
    return 2;
  }
  out[0] = b;
  return 1;
}

}  // namespace
}  // namespace portlog

using namespace portlog;

extern "C" PORTLOG_API uint32_t pyMakeSocLogPacket(uint32_t value20, uint32_t kind,
                                                   uint32_t length12, uint32_t n, uint32_t value8,
                                                   const uint8_t* payload, uint8_t* out) {
  if (n > kSocMaxBuildPayload) return 0;  // the CRC's 16-bit count cannot cover it

  uint8_t header[kSocHeader] = {};
  store_le32(header + 8, value8);
  store_le32(header + 12, payload != nullptr ? n : length12);
  store_le32(header + 16, kind);
  store_le16(header + 20, uint16_t(value20));

  // One pass: each body byte is added to the CRC and written escaped. A null
  // payload pointer stands for n zero bytes.
  uint16_t crc = 0;
  uint32_t w = 0;
  out[w++] = 0xA5;
  for (const uint8_t b : header) {
    crc = crc16_update(crc, b);
    w += put_escaped(out + w, b);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = payload != nullptr ? payload[i] : 0;
    crc = crc16_update(crc, b);
    w += put_escaped(out + w, b);
  }
  w += put_escaped(out + w, uint8_t(crc));
  w += put_escaped(out + w, uint8_t(crc >> 8));
  out[w++] = 0xA5;
  return w;
}
