// The RDA host packet: 0xAD, a big-endian 16-bit length L, a flow id, then
// L bytes; event packets (flow id 0xFD and above) end with a check byte.
#pragma once

#include <cstdint>

namespace portlog {

constexpr uint8_t kHostStart = 0xAD;
constexpr uint32_t kHostHead = 4;  // start byte, length, flow id

// The exclusive-or of `count` bytes, starting from 0.
uint8_t prvXorCheck(const uint8_t* bytes, uint32_t count) noexcept;

}  // namespace portlog
