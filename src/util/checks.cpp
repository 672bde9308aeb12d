// pyEC618RamDumpCRC16, pyDiff and pyFastCheckLog: checks over blocks that the
// caller holds. They keep no state and touch none of the library's buffers.
#include <cstdint>

#include "portlog.h"

namespace {

// Entry i is the reflected CRC-16 register (polynomial 0xA001) that held i
// after four update steps: one table lookup advances the register by a nibble.
constexpr uint16_t kNibbleSteps[16] = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400,
};

constexpr bool nibble_steps_hold() {
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t r = i;
    for (int step = 0; step < 4; ++step) r = (r & 1) ? (r >> 1) ^ 0xA001 : r >> 1;
    if (r != kNibbleSteps[i]) return false;
  }
  return true;
}
static_assert(nibble_steps_hold(), "nibble table out of step with the polynomial");

}  // namespace

extern "C" {

PORTLOG_API uint32_t pyEC618RamDumpCRC16(const uint8_t* block, uint32_t length, uint32_t seed) {
  const uint32_t count = length & 0xFFFF;
  uint32_t crc = seed & 0xFFFF;
  if (block == nullptr) return crc;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t d = block[i];
    const uint32_t t = kNibbleSteps[(crc ^ d) & 0x0F] ^ (crc >> 4);  // low nibble first
    crc = kNibbleSteps[(t ^ (d >> 4)) & 0x0F] ^ (t >> 4);
  }
  return crc;
}

PORTLOG_API int32_t pyDiff(const uint8_t* first, const uint8_t* second, int32_t count) {
  if (count <= 0 || first == nullptr || second == nullptr) return 0;
  int32_t differing = 0;
  for (int32_t i = 0; i < count; ++i) differing += first[i] != second[i] ? 1 : 0;
  return differing;
}

PORTLOG_API int32_t pyFastCheckLog(const uint8_t* block, uint32_t count) {
  if (block == nullptr) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (int8_t(block[i]) < 4) return 1;  // 0x00-0x03, and 0x80-0xFF read as negative
  }
  return 0;
}

}  // extern "C"
