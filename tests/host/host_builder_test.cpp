/*
 * Checks the packets that pyMakeHostPacket builds, byte by byte, through a helper that also
 * watches for a write just past the returned length. A packet is 0xAD, a 16-bit length with its
 * high byte first, a flow byte, the fields with their low byte first, and a check byte. The length
 * counts from the flow byte up to the check byte, before any escaping.
 */
#include <gtest/gtest.h>

#include <vector>

#include "encode.h"
#include "portlog.h"

namespace {

using portlog::encode::ByteVec;

ByteVec build(uint8_t value4, uint8_t selector, uint8_t escape, uint16_t value10, uint16_t count,
              uint32_t value5, const ByteVec* payload) {
  // Four spare bytes follow the stated capacity, so the byte after the packet exists even at full
  // size and shows an overrun.
  std::vector<uint8_t> out(PORTLOG_HOST_PACKET_CAPACITY(count) + 4, 0xEE);
  const uint32_t n = pyMakeHostPacket(0x1234, value4, selector, escape, value10, count, value5,
                                      payload ? payload->data() : nullptr, out.data());
  EXPECT_EQ(out[n], 0xEE);
  return ByteVec(out.begin(), out.begin() + n);
}

TEST(HostBuilder, ByteExactPackets) {
  // The check byte is the exclusive or from the flow byte on, taken before escaping. In the
  // escaped 0xFE case equal bytes cancel, leaving 0xFE ^ 0x13 = 0xED. Escaping sends 0x5C and then
  // the byte's complement, so 0x11 goes out as 5C EE.
  const ByteVec abc = {'a', 'b', 'c'}, pair = {0x11, 0x13}, one = {0x77};
  struct {
    const char* name;
    ByteVec built;
    ByteVec expected;
  } const cases[] = {
      {"0xFE",
       build(0x01, 0x04, 0, 0, 0, 0x12345678, nullptr),
       {0xAD, 0x00, 0x07, 0xFE, 0x01, 0x78, 0x56, 0x34, 0x12, 0x04, 0xF3}},
      {"0xFE with its optional value",
       build(0x01, 0x04, 0, 0x0102, 0, 0x12345678, nullptr),
       {0xAD, 0x00, 0x09, 0xFE, 0x01, 0x78, 0x56, 0x34, 0x12, 0x04, 0x02, 0x01, 0xF0}},
      {"0xFD with a payload",
       build(0x02, 0, 0, 0, 3, 0, &abc),
       {0xAD, 0x00, 0x07, 0xFD, 0x02, 0x03, 0x00, 0x61, 0x62, 0x63, 0x9C}},
      {"0xFD with the count alone",
       build(0x02, 0, 0, 0, 0x0100, 0, nullptr),
       {0xAD, 0x00, 0x04, 0xFD, 0x02, 0x00, 0x01, 0xFE}},
      {"0xFD, empty payload pointer",
       build(0x02, 0, 0, 0, 0, 0, &one),
       {0xAD, 0x00, 0x04, 0xFD, 0x02, 0x00, 0x00, 0xFF}},
      {"0xFD, null payload",
       build(0x02, 0, 0, 0, 0, 0, nullptr),
       {0xAD, 0x00, 0x04, 0xFD, 0x02, 0x00, 0x00, 0xFF}},
      {"0xFE escaped",
       build(0x11, 0x13, 1, 0x5C5C, 0, 0x00000011, nullptr),
       {0xAD, 0x00, 0x09, 0xFE, 0x5C, 0xEE, 0x5C, 0xEE, 0x00, 0x00, 0x00, 0x5C, 0xEC, 0x5C, 0xA3,
        0x5C, 0xA3, 0xED}},
      {"0xFD escaped",
       build(0, 0, 1, 0, 2, 0, &pair),
       {0xAD, 0x00, 0x06, 0xFD, 0x00, 0x02, 0x00, 0x5C, 0xEE, 0x5C, 0xEC, 0xFD}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(HostBuilder, LengthAndCheckBytesAreEscapedToo) {
  // 0x11 payload bytes make L = 0x11; the check byte comes out as 0x13.
  const ByteVec payload = {0x5C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const ByteVec plain = build(0xBF, 0, 0, 0, 13, 0, &payload);
  ASSERT_EQ(plain[2], 0x11);
  ASSERT_EQ(plain.back(), 0x13);
  const ByteVec escaped = build(0xBF, 0, 1, 0, 13, 0, &payload);
  // Three bytes double: the length's low byte, the one 0x5C in the payload and the check byte.
  EXPECT_EQ(escaped.size(), plain.size() + 3);
  EXPECT_EQ(ByteVec(escaped.begin(), escaped.begin() + 4), (ByteVec{0xAD, 0x00, 0x5C, 0xEE}));
  EXPECT_EQ(ByteVec(escaped.end() - 2, escaped.end()), (ByteVec{0x5C, 0xEC}));
}

TEST(HostBuilder, OnlyTheLowBitsOfTheSmallParametersCount) {
  std::vector<uint8_t> a(32), b(32);
  // 0x300 has a zero low byte, so escaping stays off here as in the second call.
  const uint32_t na = pyMakeHostPacket(0, 0x101, 0x204, 0x300, 0x10102, 0, 7, nullptr, a.data());
  const uint32_t nb = pyMakeHostPacket(0, 0x01, 0x04, 0x00, 0x0102, 0, 7, nullptr, b.data());
  EXPECT_EQ(na, nb);
  EXPECT_EQ(a, b);
}

TEST(HostBuilder, PayloadTooLargeForTheLengthFieldIsRefused) {
  // The length would be 4 + 65532 = 65536, one more than 16 bits hold; a refusal returns 0 and
  // leaves the output as it was.
  std::vector<uint8_t> payload(65532, 0x01), out(16, 0xEE);
  EXPECT_EQ(pyMakeHostPacket(0, 0, 0, 0, 0, 65532, 0, payload.data(), out.data()), 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
  std::vector<uint8_t> big(PORTLOG_HOST_PACKET_CAPACITY(PORTLOG_HOST_MAX_BUILD_PAYLOAD));
  EXPECT_EQ(pyMakeHostPacket(0, 0, 0, 0, 0, PORTLOG_HOST_MAX_BUILD_PAYLOAD, 0, payload.data(),
                             big.data()),
            PORTLOG_HOST_MAX_BUILD_PAYLOAD + 8);
  EXPECT_EQ(big[1], 0xFF);
  EXPECT_EQ(big[2], 0xFF);
}

}  // namespace
