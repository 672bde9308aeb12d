/*
 * Compares prvXorCheck with known values and with a plain byte loop.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "host/host_packet.h"

namespace portlog {
namespace {

TEST(XorCheck, ExclusiveOrOfAllBytes) {
  const std::vector<uint8_t> ones(40, 0x01);
  EXPECT_EQ(prvXorCheck(nullptr, 0), 0);
  // Pairs cancel, so 33 ones leave 0x01 and 32 leave nothing.
  EXPECT_EQ(prvXorCheck(ones.data(), 33), 0x01);
  EXPECT_EQ(prvXorCheck(ones.data(), 32), 0x00);
  std::mt19937 rng(3);
  std::vector<uint8_t> block(300);
  for (uint8_t& b : block) b = uint8_t(rng());
  // Nine starting offsets and counts in steps of 7 vary both the alignment and the number of bytes
  // left over.
  for (uint32_t start = 0; start < 9; ++start) {
    for (uint32_t n = 0; n + start <= block.size(); n += 7) {
      uint8_t expected = 0;
      for (uint32_t i = 0; i < n; ++i) expected ^= block[start + i];
      ASSERT_EQ(prvXorCheck(block.data() + start, n), expected) << start << "+" << n;
    }
  }
}

}  // namespace
}  // namespace portlog
