// The SoC log frame: 0xA5 flags, 0xA6 escapes, a 24-byte header, the payload
// and a CRC-16 over header and payload.
#pragma once

#include <cstdint>

namespace portlog {

constexpr uint32_t kSocHeader = 24;
constexpr uint32_t kSocCrc = 2;
// The largest payload whose header and payload a 16-bit count still covers.
constexpr uint32_t kSocMaxBuildPayload = 65535 - kSocHeader;

// CRC-16/ARC: polynomial 0x8005 reflected (0xA001), initial value 0, no final XOR.
// One byte, bit by bit from the least significant.
inline uint16_t crc16_update(uint16_t crc, uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit)
    crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  return crc;
}

uint16_t prvCrc16(const uint8_t* bytes, uint16_t count) noexcept;

}  // namespace portlog
