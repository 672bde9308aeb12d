// The SoC log frame: 0xA5 flags, 0xA6 escapes, a 24-byte header, the payload
// and a CRC-16 over header and payload.
#pragma once

#include <array>
#include <cstdint>

namespace portlog {

constexpr uint32_t kSocHeader = 24;
constexpr uint32_t kSocCrc = 2;
// The largest payload whose header and payload a 16-bit count still covers.
constexpr uint32_t kSocMaxBuildPayload = 65535 - kSocHeader;

// CRC-16/ARC: polynomial 0x8005 reflected (0xA001), initial value 0, no final
// XOR. kCrc16Table[k][b] is the register after byte b and then k zero bytes,
// from 0: eight tables take eight bytes a step.
using Crc16Tables = std::array<std::array<uint16_t, 256>, 8>;
constexpr Crc16Tables make_crc16_tables() {
  Crc16Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint16_t crc = uint16_t(b);
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t((crc >> 1) ^ ((crc & 1) ? 0xA001 : 0));
    t[0][b] = crc;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t b = 0; b < 256; ++b)
      t[k][b] = uint16_t((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
  return t;
}
inline constexpr Crc16Tables kCrc16Table = make_crc16_tables();

inline uint16_t crc16_update(uint16_t crc, uint8_t byte) {
  return uint16_t((crc >> 8) ^ kCrc16Table[0][(crc ^ byte) & 0xFF]);
}

// The CRC-16/ARC of a frame's header and payload. Where the processor has
// carry-less multiplication (chosen once, at the first call) it folds 16 bytes
// a step; elsewhere it is crc16_tables.
uint16_t prvCrc16(const uint8_t* bytes, uint16_t count) noexcept;

// The same CRC from the tables, eight bytes a step: the fallback.
uint16_t crc16_tables(const uint8_t* bytes, uint32_t count) noexcept;

}  // namespace portlog
