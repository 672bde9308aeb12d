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

// prvCrc16 folds by carry-less multiplication where the processor can; the
// tables are the fallback. Both at every length up to well past a frame's
// usual size, where the folding's first block is short by 0 to 15 bytes,
// from every offset modulo 16, and at the longest count.
TEST(Crc16, BothWaysEqualTheDefinitionAtEveryLengthAndOffset) {
  std::mt19937 rng(12);
  std::vector<uint8_t> block(65535 + 16);
  for (uint8_t& b : block) b = uint8_t(rng());
  for (size_t start = 0; start < 16; ++start) {
    for (size_t n = 0; n <= 300; ++n) {
      const uint16_t expected = crc16_bit_by_bit(block.data() + start, n);
      ASSERT_EQ(prvCrc16(block.data() + start, uint16_t(n)), expected) << start << " " << n;
      ASSERT_EQ(crc16_tables(block.data() + start, uint32_t(n)), expected) << start << " " << n;
    }
  }
  const uint16_t longest = crc16_bit_by_bit(block.data() + 3, 65535);
  EXPECT_EQ(prvCrc16(block.data() + 3, 65535), longest);
  EXPECT_EQ(crc16_tables(block.data() + 3, 65535), longest);
  // A block of one byte value throughout (all ones: every product bit set).
  const std::vector<uint8_t> ones(4096, 0xFF);
  EXPECT_EQ(prvCrc16(ones.data(), 4096), crc16_bit_by_bit(ones.data(), 4096));
}

}  // namespace
}  // namespace portlog
