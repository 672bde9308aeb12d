#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "soclog/soc_frame.h"

namespace portlog {
namespace {

TEST(Crc16, CheckValues) {
  const auto crc = [](const char* s) {
    return prvCrc16(reinterpret_cast<const uint8_t*>(s), uint16_t(std::strlen(s)));
  };
  EXPECT_EQ(crc("123456789"), 0xBB3D);
  EXPECT_EQ(crc("abc"), 0x9738);
  EXPECT_EQ(crc(""), 0);
}

// The definition: each byte's bits from the least significant, 0xA001 reflected.
uint16_t crc16_bit_by_bit(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool feedback = ((crc ^ (p[i] >> bit)) & 1) != 0;
      crc = uint16_t(crc >> 1);
      if (feedback) crc ^= 0xA001;
    }
  }
  return crc;
}

TEST(Crc16, EqualsTheBitByBitDefinitionOnRandomBlocks) {
  std::mt19937 rng(11);
  std::vector<uint8_t> block(70000);
  for (uint8_t& b : block) b = uint8_t(rng());
  for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 32766u, 65535u}) {
    const size_t start = rng() % 8;
    EXPECT_EQ(prvCrc16(block.data() + start, uint16_t(n)),
              crc16_bit_by_bit(block.data() + start, n))
        << n;
  }
}

}  // namespace
}  // namespace portlog
