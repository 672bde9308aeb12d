/*
 * Checks the exact bytes pyMakeSocLogPacket writes for a data frame: start flag, 24-byte header,
 * payload, 16-bit CRC with the low byte first, end flag. Except for the payload limit test, which
 * calls it directly, the tests go through build and compare its bytes with frames spelled out by
 * hand or made by the encode helpers. The start flag comes first, so header offset 12 is index 13
 * of a frame as long as no earlier byte is escaped.
 */
#include <gtest/gtest.h>

#include <vector>

#include "encode.h"
#include "portlog.h"

namespace {

using portlog::encode::ByteVec;

struct Built {
  uint32_t result;
  ByteVec bytes;
};

// The length is passed apart from the payload, so a test can give a null payload with a length, or
// a pointer with length 0.
Built build(uint32_t value20, uint32_t kind, uint32_t length12, const ByteVec* payload, uint32_t n,
            uint32_t value8) {
  // The 8 spare bytes keep out[r] inside the vector even when a frame fills the whole capacity.
  std::vector<uint8_t> out(PORTLOG_SOC_PACKET_CAPACITY(n) + 8, 0xEE);
  const uint32_t r = pyMakeSocLogPacket(value20, kind, length12, n, value8,
                                        payload ? payload->data() : nullptr, out.data());
  EXPECT_EQ(out[r], 0xEE) << "nothing written after the frame";
  return {r, ByteVec(out.begin(), out.begin() + r)};
}

ByteVec zeros(size_t n) {
  return ByteVec(n, 0);
}

TEST(SocBuilder, DataFrameIsByteExact) {
  const ByteVec payload = {0x41, 0x42};
  const Built b = build(0x0102, 1, 0, &payload, 2, 0);
  // 1 flag + 24 header bytes + 2 payload bytes + 2 CRC bytes + 1 flag = 30.
  EXPECT_EQ(b.result, 30u);
  const ByteVec expected = portlog::encode::concat({{0xA5},
                                                    zeros(12),
                                                    {0x02, 0, 0, 0},
                                                    {0x01, 0, 0, 0},
                                                    {0x02, 0x01},
                                                    {0, 0},
                                                    {0x41, 0x42},
                                                    {0xDE, 0x44},
                                                    {0xA5}});
  EXPECT_EQ(b.bytes, expected);
}

TEST(SocBuilder, HeaderPayloadAndCrcBytesAreEscaped) {
  const ByteVec payload = {0xA5, 0xA6};
  const Built b = build(0, 7, 0, &payload, 2, 0xA5);
  // Three bytes need an escape, value8 and both payload bytes, so 30 grows to 33. 0xA5 becomes A6
  // 01 and 0xA6 becomes A6 02.
  EXPECT_EQ(b.result, 33u);
  const ByteVec expected = portlog::encode::concat({{0xA5},
                                                    zeros(8),
                                                    {0xA6, 0x01, 0, 0, 0},
                                                    {0x02, 0, 0, 0},
                                                    {0x07, 0, 0, 0},
                                                    zeros(4),
                                                    {0xA6, 0x01, 0xA6, 0x02},
                                                    {0x7B, 0xDD},
                                                    {0xA5}});
  EXPECT_EQ(b.bytes, expected);
}

TEST(SocBuilder, EmptyPayloadWithAndWithoutAPointer) {
  const ByteVec unused = {0x99};
  const Built with_pointer = build(0, 0, 0x55, &unused, 0, 0);
  EXPECT_EQ(with_pointer.result, 28u);
  EXPECT_EQ(with_pointer.bytes[13], 0x00) << "offset 12 holds n";
  const Built without = build(0, 0, 0x55, nullptr, 0, 0);
  EXPECT_EQ(without.result, 28u);
  // With a null payload, header offset 12 takes parameter 3, here 0x55, instead of n.
  const ByteVec expected =
      portlog::encode::concat({{0xA5}, zeros(12), {0x55}, zeros(11), {0xCC, 0xCC}, {0xA5}});
  EXPECT_EQ(without.bytes, expected);
}

TEST(SocBuilder, CrcBytesEqualToAFlagOrEscapeAreEscaped) {
  // Find a one-byte payload whose CRC holds 0xA5 or 0xA6.
  int found = 0;
  for (int v = 0; v < 256 && found < 4; ++v) {
    const ByteVec payload = {uint8_t(v)};
    ByteVec body =
        portlog::encode::concat({zeros(12), {1, 0, 0, 0}, {9, 0, 0, 0}, zeros(4), payload});
    // The CRC covers the unescaped header and payload, 25 bytes here.
    const uint16_t crc = portlog::encode::crc16_arc(body.data(), body.size());
    const bool special = (crc & 0xFF) >= 0xA5 && (crc & 0xFF) <= 0xA6;
    const bool special_high = (crc >> 8) >= 0xA5 && (crc >> 8) <= 0xA6;
    if (!special && !special_high) continue;
    ++found;
    const Built b = build(0, 9, 0, &payload, 1, 0);
    const ByteVec expected = portlog::encode::flag_frame(
        portlog::encode::kSocFraming,
        portlog::encode::concat({body, {uint8_t(crc), uint8_t(crc >> 8)}}));
    EXPECT_EQ(b.bytes, expected) << "payload " << v;
    // 29 is 28 bytes of framing plus one payload byte; each CRC or payload byte that is 0xA5 or
    // 0xA6 adds one more.
    EXPECT_EQ(b.result,
              29u + (special ? 1 : 0) + (special_high ? 1 : 0) + (v >= 0xA5 && v <= 0xA6));
  }
  EXPECT_GT(found, 0);
}

TEST(SocBuilder, NullPayloadWithALengthBuildsZeroBytes) {
  const Built b = build(0, 3, 0x1234, nullptr, 3, 0);
  EXPECT_EQ(b.result, 31u);
  EXPECT_EQ(b.bytes[13], 0x34) << "offset 12 holds parameter 3";
  EXPECT_EQ(ByteVec(b.bytes.begin() + 25, b.bytes.begin() + 28), zeros(3));
}

TEST(SocBuilder, PayloadTooLargeForTheCrcCountIsRefused) {
  std::vector<uint8_t> payload(PORTLOG_SOC_MAX_BUILD_PAYLOAD + 1, 0x11);
  // 16 bytes are enough because a refused call returns 0 before writing anything.
  std::vector<uint8_t> out(16, 0xEE);
  EXPECT_EQ(pyMakeSocLogPacket(0, 1, 0, uint32_t(payload.size()), 0, payload.data(), out.data()),
            0u);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
  std::vector<uint8_t> big(PORTLOG_SOC_PACKET_CAPACITY(PORTLOG_SOC_MAX_BUILD_PAYLOAD));
  // At the limit itself the frame is built, and adding exactly 28 shows that no byte of it needed
  // an escape.
  EXPECT_EQ(
      pyMakeSocLogPacket(0, 1, 0, PORTLOG_SOC_MAX_BUILD_PAYLOAD, 0, payload.data(), big.data()),
      PORTLOG_SOC_MAX_BUILD_PAYLOAD + 28);
}

TEST(SocBuilder, OnlyTheLow16BitsOfTheFirstParameterCount) {
  EXPECT_EQ(build(0x10102, 1, 0, nullptr, 0, 0).bytes, build(0x0102, 1, 0, nullptr, 0, 0).bytes);
}

}  // namespace
