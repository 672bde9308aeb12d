/*
 * Tests three functions over byte blocks: a CRC-16 that takes its start value from the caller, a
 * count of differing positions, and a check for bytes outside 0x04 to 0x7F. Fixed values pin the
 * CRC, and a slow bitwise version kept here is the reference for longer blocks. Those blocks come
 * from a seeded generator, so a failure repeats with the same bytes. Lengths of zero, null blocks
 * and values beyond the accepted range are tested alongside.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "portlog.h"

namespace {

using ByteVec = std::vector<uint8_t>;

ByteVec bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

// A xorshift generator. The seed must not be 0: shifting and xoring 0 gives 0 again, and the block
// would be all zeros.
ByteVec random_bytes(size_t n, uint64_t seed) {
  ByteVec v(n);
  for (auto& b : v) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    b = uint8_t(seed >> 24);
  }
  return v;
}

// Reflected CRC-16 with polynomial 0xA001, one bit at a time; with start 0
// this is CRC-16/ARC, the frame CRC of the SoC log.
uint32_t crc16_bitwise(const uint8_t* p, size_t n, uint32_t start) {
  uint32_t crc = start;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      // Bits go in lowest first. From crc 0 and byte 0x01, bit 0 gives 0xA001; bit 1 is 0 but the
      // crc's low bit is 1, so the next step gives 0x5000 ^ 0xA001 = 0xF001. The start must fit 16
      // bits, as higher ones would be shifted down into the result.
      const uint32_t feedback = (crc ^ (p[i] >> bit)) & 1;
      crc >>= 1;
      if (feedback) crc ^= 0xA001;
    }
  }
  return crc;
}

uint32_t crc(const ByteVec& b, uint32_t seed) {
  return pyEC618RamDumpCRC16(b.data(), uint32_t(b.size()), seed);
}

TEST(RamDumpCrc, GivesTheCatalogueCheckValues) {
  struct Case {
    const char* text;
    uint32_t seed;
    uint32_t expected;
  };
  const Case cases[] = {
      {"123456789", 0xFFFF, 0x4B37},  // CRC-16/MODBUS
      {"123456789", 0x0000, 0xBB3D},  // CRC-16/ARC
      {"abc", 0xFFFF, 0x5749},
      {"abc", 0x0000, 0x9738},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc(bytes_of(c.text), c.seed), c.expected) << c.text << " " << c.seed;
  }
}

TEST(RamDumpCrc, ALengthOfZeroOrANullBlockGivesTheSeedBack) {
  const ByteVec block = bytes_of("123456789");
  for (uint32_t seed : {0x0000u, 0x1234u, 0xFFFFu}) {
    EXPECT_EQ(pyEC618RamDumpCRC16(block.data(), 0, seed), seed);
    EXPECT_EQ(pyEC618RamDumpCRC16(nullptr, 9, seed), seed);
  }
}

TEST(RamDumpCrc, OnlyTheLowSixteenBitsOfLengthAndSeedCount) {
  const ByteVec block = random_bytes(65537, 7);
  // 65536 is 0x10000, whose low 16 bits are 0, so the seed comes back; 65537 counts as 1.
  EXPECT_EQ(pyEC618RamDumpCRC16(block.data(), 65536, 0x1234), 0x1234u);
  EXPECT_EQ(pyEC618RamDumpCRC16(block.data(), 65537, 0x1234),
            pyEC618RamDumpCRC16(block.data(), 1, 0x1234));
  EXPECT_EQ(pyEC618RamDumpCRC16(block.data(), 65535, 0),
            crc16_bitwise(block.data(), 65535, 0));  // the longest single piece
  const ByteVec digits = bytes_of("123456789");
  EXPECT_EQ(crc(digits, 0x1FFFF), 0x4B37u);
  EXPECT_EQ(crc(digits, 0xABCD0000), 0xBB3Du);
}

TEST(RamDumpCrc, ChainsOverPiecesThroughTheSeed) {
  const ByteVec block = random_bytes(1000, 11);
  for (uint32_t seed : {0x0000u, 0xFFFFu, 0x5AA5u}) {
    const uint32_t whole = crc(block, seed);
    // With no final inversion, the CRC of one piece is the seed of the next. Cuts at 0 and 1000
    // leave one piece empty, which must pass the seed through.
    for (uint32_t cut : {0u, 1u, 500u, 999u, 1000u}) {
      const uint32_t first = pyEC618RamDumpCRC16(block.data(), cut, seed);
      EXPECT_EQ(pyEC618RamDumpCRC16(block.data() + cut, 1000 - cut, first), whole)
          << seed << " " << cut;
    }
  }
  // A block longer than one piece can hold, in pieces of 65,535 bytes.
  const ByteVec big = random_bytes(150000, 13);
  uint32_t running = 0xFFFF;
  // The pieces are 65535, 65535 and 18930 bytes. A step of 65536 would not do, since that length
  // counts as 0 and the bytes would be skipped.
  for (size_t at = 0; at < big.size(); at += 65535) {
    const size_t n = std::min<size_t>(65535, big.size() - at);
    running = pyEC618RamDumpCRC16(big.data() + at, uint32_t(n), running);
  }
  EXPECT_EQ(running, crc16_bitwise(big.data(), big.size(), 0xFFFF));
}

TEST(RamDumpCrc, AgreesWithTheBitwiseCrcOnRandomBlocks) {
  uint64_t seed = 1;
  for (size_t n : {1, 2, 3, 17, 255, 4096, 40000}) {
    const ByteVec block = random_bytes(n, ++seed);
    EXPECT_EQ(crc(block, 0), crc16_bitwise(block.data(), n, 0)) << n;
    EXPECT_EQ(crc(block, 0x8D2F), crc16_bitwise(block.data(), n, 0x8D2F)) << n;
  }
}

TEST(Diff, CountsThePositionsThatDifferAmongTheFirstCount) {
  const ByteVec a = random_bytes(64, 3);
  ByteVec b = a;
  // The low bit, the high bit and all bits of a byte: each position counts once however many bits
  // differ. A count of 63 leaves out the last position, hence 2.
  b[0] ^= 0x01;
  b[7] ^= 0x80;
  b[63] ^= 0xFF;
  ByteVec inverted = a;
  for (auto& x : inverted) x = uint8_t(~x);
  struct Case {
    const ByteVec& second;
    int32_t count;
    int32_t expected;
  };
  const Case cases[] = {
      {a, 64, 0}, {inverted, 64, 64}, {b, 64, 3},        {b, 63, 2},
      {b, 1, 1},  {inverted, 0, 0},   {inverted, -5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pyDiff(a.data(), c.second.data(), c.count), c.expected);
}

TEST(Diff, ACountOfZeroOrLessReadsNothing) {
  // The null pointers would fail on a read. INT32_MIN taken as unsigned would be 2147483648 bytes.
  for (int32_t count : {0, -5, INT32_MIN}) EXPECT_EQ(pyDiff(nullptr, nullptr, count), 0);
}

TEST(FastCheckLog, FindsAnyByteOutsideFourToSevenF) {
  struct Case {
    ByteVec block;
    uint32_t count;
    int32_t expected;
  };
  // A bad byte behind the count is not seen: 0x41, 0x03 gives 1 for a count of 2 but 0 for 1.
  const Case cases[] = {
      {{0x41, 0x0A, 0x7F}, 3, 0}, {{0x41, 0x03}, 2, 1}, {{0x41, 0x80}, 2, 1},       {{0x04}, 1, 0},
      {{0x41, 0x03}, 1, 0},       {{0x00}, 0, 0},       {{0x7F, 0x7F, 0xFF}, 3, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pyFastCheckLog(c.block.data(), c.count), c.expected) << c.block.size();
  }
  // The counter is wider than a byte, as a uint8_t would wrap from 255 to 0 and never end the
  // loop. Values from 0x80 up would show a comparison made on signed chars.
  for (uint32_t v = 0; v < 256; ++v) {
    const uint8_t byte = uint8_t(v);
    EXPECT_EQ(pyFastCheckLog(&byte, 1), (v < 0x04 || v > 0x7F) ? 1 : 0) << v;
  }
  EXPECT_EQ(pyFastCheckLog(nullptr, 0), 0);
}

}  // namespace
