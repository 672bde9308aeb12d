/*
 * Feeds chunks of SOC frames to pySoclogAnalyze and checks its result, the text it prints and the
 * header values it writes. The decoder keeps unread bytes between calls and ends a call at the
 * first frame it decodes or rejects, so feed passes a chunk and again passes an empty one to fetch
 * what is left. Outputs are filled with 0xEE before each call, which makes an untouched output
 * visible. A flag can close one frame and open the next, and this explains many of the byte counts
 * in the expected lines.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "encode.h"
#include "library_state.h"

namespace portlog::test {
namespace {

using encode::ArgBlock;
using encode::ByteVec;
using encode::concat;
using encode::soc_data;
using encode::soc_frame;
using encode::soc_line;
using encode::SocHeader;

struct Call {
  int32_t result;
  std::string printed;
  std::string out;  // the first `result` bytes of the output area
};

class SocLog : public LibraryTest {
 protected:
  // The filler must differ from the values a test sends. A frame whose kind and value0 both equal
  // it would look undecoded to decoded().
  void clear_outputs() {
    value0_ = 0xEEEEEEEEEEEEEEEE;
    value20_ = 0xEEEE;
    value22_ = value23_ = 0xEE;
    kind_ = value8_ = 0xEEEEEEEE;
    std::memset(&tag_, 0xEE, sizeof tag_);
  }
  Call feed(const ByteVec& chunk) {
    clear_outputs();
    Call c{};
    c.printed = capture(c.result, [&] {
      return pySoclogAnalyze(chunk.data(), uint32_t(chunk.size()), out_.data(), &value0_, &value20_,
                             &tag_, &value23_, &value22_, &kind_, &value8_);
    });
    // Error results are negative and carry no output, so the text is then empty.
    c.out = std::string(reinterpret_cast<const char*>(out_.data()),
                        c.result > 0 ? size_t(c.result) : 0);
    return c;
  }
  Call again() { return feed({}); }
  // The header outputs change only for a decoded frame: an empty frame also returns 0.
  bool decoded() const { return kind_ != 0xEEEEEEEE || value0_ != 0xEEEEEEEEEEEEEEEE; }

  // Drains the decoder after each chunk, since a call yields one frame at most. Result 0 alone
  // does not end the loop, because a data frame of length 0 also returns 0. Printed lines are left
  // out of the entries: the waiting lines depend on how the stream was cut.
  std::vector<std::string> decode_in_chunks(const ByteVec& stream, size_t step) {
    std::vector<std::string> entries;
    for (size_t at = 0; at < stream.size(); at += step) {
      const size_t n = std::min(step, stream.size() - at);
      Call c = feed(
          ByteVec(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n)));
      while (c.result != 0 || decoded()) {
        entries.push_back(std::to_string(c.result) + ":" + std::to_string(kind_) + ":" + c.out);
        c = again();
      }
    }
    return entries;
  }

  std::vector<uint8_t> out_ = std::vector<uint8_t>(PORTLOG_TEXT_CAPACITY);
  uint64_t value0_;
  uint16_t value20_;
  SocSourceTag tag_;
  uint8_t value23_, value22_;
  uint32_t kind_, value8_;
};

ByteVec built_data_frame(uint16_t value20, uint32_t kind, uint32_t value8, const ByteVec& payload) {
  std::vector<uint8_t> out(PORTLOG_SOC_PACKET_CAPACITY(payload.size()));
  const uint32_t n = pyMakeSocLogPacket(value20, kind, 0, uint32_t(payload.size()), value8,
                                        payload.data(), out.data());
  // The buffer has room for the worst case of escapes; only the n bytes written belong to the
  // frame.
  return ByteVec(out.begin(), out.begin() + n);
}

TEST_F(SocLog, FrameFromTheBuilderDecodesAsADataFrame) {
  const ByteVec payload = {0xA5, 1, 2, 0xA6, 3};
  const Call c = feed(built_data_frame(0x0102, 0x4242, 0x1234567, payload));
  // The two escaped bytes count once each: the result is the unescaped payload length.
  EXPECT_EQ(c.result, 5);
  EXPECT_EQ(c.printed, "");
  EXPECT_EQ(c.out, std::string("\xA5\x01\x02\xA6\x03", 5));
  EXPECT_EQ(kind_, 0x4242u);
  EXPECT_EQ(value8_, 0x1234567u);
  EXPECT_EQ(value20_, 0x0102u);
  EXPECT_EQ(value0_, 0u);
  EXPECT_EQ(value22_, 0u);
  EXPECT_EQ(value23_, 0u);
  EXPECT_EQ(tag_.length, 0xEE) << "the tag is for log lines only";
}

TEST_F(SocLog, LogLineWithItsTagAndHeaderValues) {
  SocHeader h;
  h.value0 = 0x0102030405060708;
  h.word8 = encode::soc_name_word("main", 0x07);
  h.value20 = 0xBEEF;
  h.value22 = 0x22;
  h.value23 = 0x23;
  const Call c = feed(soc_frame(h, encode::soc_line_payload("x=%d", ArgBlock().u32(5))));
  EXPECT_EQ(c.result, 3);
  EXPECT_EQ(c.out, "x=5");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag_.name), 8),
            std::string("main\0\0\0\0", 8));
  // The length is the four characters of the name plus one.
  EXPECT_EQ(tag_.length, 5);
  EXPECT_EQ(tag_.value, 0x07);
  EXPECT_EQ(kind_, 0u);
  EXPECT_EQ(value8_, 0xEEEEEEEEu) << "value8 is for data frames only";
  EXPECT_EQ(value0_, 0x0102030405060708u);
  EXPECT_EQ(value20_, 0xBEEF);
  EXPECT_EQ(value22_, 0x22);
  EXPECT_EQ(value23_, 0x23);
}

TEST_F(SocLog, NameOfEightCharactersHasNoZeroByte) {
  SocHeader h;
  h.word8 = encode::soc_name_word("ABCDEFGH", 1);
  feed(soc_frame(h, encode::soc_line_payload("x", {})));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag_.name), 8), "ABCDEFGH");
  EXPECT_EQ(tag_.length, 9);
  // The name ends at its first zero byte, so DE is lost and the length is 2 + 1.
  h.word8 = encode::soc_name_word(std::string_view("AB\0DE", 5), 1);
  feed(soc_frame(h, encode::soc_line_payload("x", {})));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag_.name), 8),
            std::string("AB\0\0\0\0\0\0", 8));
  EXPECT_EQ(tag_.length, 3);
}

TEST_F(SocLog, FrameSplitOverTwoChunks) {
  const ByteVec f = soc_line("app", "hello", {});
  // The cut leaves 20 bytes without an end flag. They are kept, and the second chunk completes
  // them.
  const Call first = feed(ByteVec(f.begin(), f.begin() + 20));
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.printed, "rest 20byte, wait next packet\r\n");
  EXPECT_EQ(feed(ByteVec(f.begin() + 20, f.end())).out, "hello");
}

TEST_F(SocLog, TwoFramesInOneChunkComeOnePerCall) {
  EXPECT_EQ(feed(concat({soc_line("a", "one", {}), soc_line("b", "two", {})})).out, "one");
  EXPECT_EQ(again().out, "two");
  const Call last = again();
  EXPECT_EQ(last.result, 0);
  EXPECT_EQ(last.printed, "");
}

TEST_F(SocLog, AStrayByteBetweenFramesIsAFrameOfItsOwn) {
  const ByteVec a = soc_line("a", "one", {}, 0x11), b = soc_line("b", "two", {}, 0x22);
  const Call c = feed(concat({a, {0x55}, b}));
  EXPECT_EQ(c.out, "one");
  EXPECT_EQ(c.printed, "");
  // The end flag of the first frame, 0x55 and the start flag of the second make a one-byte frame.
  // That start flag is already used as an end flag, so the rest is one byte less than the second
  // frame, yet the flag still opens it.
  const Call stray = again();
  EXPECT_EQ(stray.result, -4);
  EXPECT_EQ(stray.printed,
            "msg too short, 1\r\nerror! rx rest " + std::to_string(b.size() - 1) + "\r\n");
  EXPECT_EQ(again().out, "two");
}

TEST_F(SocLog, BytesWithoutAFlag) {
  const Call c = feed({1, 2, 3});
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.printed, "no head, total 3\r\n");
  // Junk in front of a flag in the same chunk is skipped without a line.
  EXPECT_EQ(feed(concat({{1, 2, 3}, soc_line("a", "ok", {})})).printed, "");
}

TEST_F(SocLog, AnEndFlagReceivedLastMayOpenTheNextFrame) {
  // The end flag is the last byte of the chunk: the frame is decoded at once,
  // and the flag is kept. A flag next makes it an end flag only; any other
  // byte makes it the start of the next frame.
  const ByteVec a = soc_line("a", "one", {}), b = soc_line("b", "two", {});
  EXPECT_EQ(feed(a).out, "one");
  EXPECT_EQ(again().printed, "") << "a kept flag alone waits without a line";
  EXPECT_EQ(feed(b).out, "two");
  const Call junk = feed({1, 2, 3});
  EXPECT_EQ(junk.result, 0);
  // The kept flag plus three bytes make 4.
  EXPECT_EQ(junk.printed, "rest 4byte, wait next packet\r\n");
}

TEST_F(SocLog, AdjacentFlags) {
  Call c = feed({0xA5, 0xA5, 0xA5});
  EXPECT_EQ(c.result, 0);
  // Each neighbouring pair gives a line, so three flags give two, and the last flag stays. Two
  // more flags make three again, hence the same text below.
  EXPECT_EQ(c.printed, "2 flag\r\n2 flag\r\nrest 1byte, wait next packet\r\n");
  c = feed({0xA5, 0xA5});
  EXPECT_EQ(c.printed, "2 flag\r\n2 flag\r\nrest 1byte, wait next packet\r\n");
  const ByteVec f = soc_line("a", "after", {});
  EXPECT_EQ(feed(ByteVec(f.begin() + 1, f.end())).out, "after")
      << "the flag left opens the next frame";
}

TEST_F(SocLog, AFrameCutShortEndsAtTheNextStartFlag) {
  const ByteVec f = soc_line("a", "kept", {}, 0x33);
  const Call c = feed(concat({{0xA5, 1, 2, 3, 4, 5}, f}));
  EXPECT_EQ(c.result, -4);
  EXPECT_EQ(c.printed,
            "msg too short, 5\r\nerror! rx rest " + std::to_string(f.size() - 1) + "\r\n");
  EXPECT_EQ(again().out, "kept");
}

TEST_F(SocLog, AFrameCutShortLeavesTheNextFrameWaiting) {
  const Call c = feed({0xA5, 0x10, 0xA5, 0x20, 0x21});
  EXPECT_EQ(c.result, -4);
  EXPECT_EQ(c.printed, "msg too short, 1\r\nerror! rx rest 2\r\n");
  const Call next = again();
  EXPECT_EQ(next.result, 0);
  // The flag that ended the short frame is held again with the two bytes behind it, so 3 bytes
  // wait although the line before counted 2.
  EXPECT_EQ(next.printed, "rest 3byte, wait next packet\r\n");
}

TEST_F(SocLog, AFlagBehindAnEndFlagOpensAFrameThatWaitsForItsEnd) {
  // The end flag of a frame dropped before, then a frame arriving in two chunks.
  const ByteVec f = soc_line("a", "after damage", {}, 0x44);
  const Call first = feed(concat({{0xA5}, ByteVec(f.begin(), f.begin() + 10)}));
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.printed, "2 flag\r\nrest 10byte, wait next packet\r\n");
  EXPECT_EQ(feed(ByteVec(f.begin() + 10, f.end())).out, "after damage");
}

TEST_F(SocLog, FramesTooShortOrBadlyEscaped) {
  const ByteVec tail = soc_line("a", "ok", {});
  // One byte short of the least a frame can hold, 24 header bytes and 2 CRC bytes.
  ByteVec body25(25, 0x31);
  Call c = feed(concat({encode::flag_frame(encode::kSocFraming, body25), tail}));
  EXPECT_EQ(c.result, -4);
  EXPECT_EQ(c.printed,
            "msg too short, 25\r\nerror! rx rest " + std::to_string(tail.size()) + "\r\n");
  EXPECT_EQ(again().out, "ok");

  // 0xA6 must be followed by 0x01 or 0x02. Any damage of this kind reports length 0, whatever the
  // frame held.
  c = feed({0xA5, 1, 2, 0xA6, 0x03, 4, 0xA5});
  EXPECT_EQ(c.result, -4);
  EXPECT_EQ(c.printed, "msg too short, 0\r\nerror! rx rest 0\r\n");

  // Exactly 26 bytes: a header, no payload, the CRC.
  SocHeader h;
  h.kind = 5;
  c = feed(soc_frame(h, {}));
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.printed, "");
  EXPECT_EQ(kind_, 5u);
}

TEST_F(SocLog, CrcMismatchIsRejected) {
  ByteVec body = encode::soc_body(SocHeader{}, encode::soc_line_payload("x", {}));
  const uint16_t good = uint16_t(body[body.size() - 2] | (body[body.size() - 1] << 8));
  // Flipping the lowest bit of the high CRC byte changes the received value by 0x0100. The line
  // prints the computed CRC first and the received one second.
  body[body.size() - 1] ^= 0x01;
  const Call c = feed(encode::flag_frame(encode::kSocFraming, body));
  EXPECT_EQ(c.result, -5);
  char expected[80];
  std::snprintf(expected, sizeof expected, "msg crc check failed, %x, %x\r\nerror! rx rest 0\r\n",
                unsigned(good), unsigned(good ^ 0x0100));
  EXPECT_EQ(c.printed, expected);
  EXPECT_EQ(kind_, 0xEEEEEEEEu) << "nothing written for a frame that failed its check";
}

TEST_F(SocLog, FrameLengthLimitIs32768BytesOnTheWire) {
  for (uint32_t wire : {32768u, 32769u}) {
    // 28 bytes are flags, header and CRC, so the payloads are 32740 and 32741 bytes.
    const ByteVec payload(wire - 28, 0x61);  // no escapes
    const ByteVec f = soc_data(1, 0, payload);
    ASSERT_EQ(f.size(), wire);
    const Call c = feed(concat({f, soc_data(2, 0, {9})}));
    if (wire == 32768) {
      EXPECT_EQ(c.result, int32_t(wire - 28));
    } else {
      EXPECT_EQ(c.printed, "msg too long, 32769\r\n");
      EXPECT_EQ(c.result, 1) << "the call goes on with the next frame";
      EXPECT_EQ(kind_, 2u);
    }
    // In the first round the second frame is still waiting; without this the next round would
    // start with it.
    capture_stdout([] { pyCommonlogInit(); });
  }
}

TEST_F(SocLog, DataFrameDeliversNoMoreThanItHolds) {
  SocHeader h;
  h.kind = 1;
  // In a data frame the low 32 bits of this word are value8 and the high 32 bits the payload
  // length. The result is the smaller of the stated length and the bytes present.
  h.word8 = uint64_t(0) | (uint64_t(0) << 32);  // stated payload length 0
  Call c = feed(soc_frame(h, {1, 2, 3}));
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(kind_, 1u) << "the header values are written all the same";
  EXPECT_EQ(value8_, 0u);
  h.word8 = uint64_t(1000) << 32;  // states more than the frame holds
  c = feed(soc_frame(h, {1, 2, 3}));
  EXPECT_EQ(c.result, 3);
  EXPECT_EQ(c.out, std::string("\x01\x02\x03", 3));
}

TEST_F(SocLog, LogLinePayloadsAndTheirArgumentOffset) {
  struct {
    const char* name;
    ByteVec payload;
    int32_t result;
    std::string text;
    // The text and its NUL take 5 bytes, so the arguments start at the next multiple of 4, offset
    // 8, and the three bytes between are ignored.
    std::string printed;
  } const cases[] = {
      {"args at 8", concat({{'x', '=', '%', 'd', 0, 9, 9, 9}, ArgBlock().u32(5)}), 3, "x=5", ""},
      {"empty after line-end removal", encode::soc_line_payload("\r\n", {}), 4, "", ""},
      {"empty payload", {}, 0, "", ""},
      {"no NUL, length a multiple of 4", {'a', 'b', 'c', 'd'}, 4, "abcd", ""},
      {"NUL in the last incomplete group", {'v', '=', '%', 'd', 0, 'z'}, 3, "v=0", ""},
      {"no NUL, length 6",
       {'a', 'b', 'c', 'd', 'e', 'f'},
       -1,
       "",
       "common log data pos align 4byte 6\r\nerror! rx rest 0\r\n"},
  };
  for (const auto& k : cases) {
    const Call c = feed(soc_frame(SocHeader{}, k.payload));
    EXPECT_EQ(c.result, k.result) << k.name;
    // A positive result can come with an empty text, as for the line end alone, which returns 4;
    // there only the result is compared.
    if (k.result > 0 && !k.text.empty()) {
      EXPECT_EQ(c.out, k.text) << k.name;
    }
    EXPECT_EQ(c.printed, k.printed) << k.name;
    EXPECT_EQ(kind_, 0u) << k.name << ": header values written";
  }
}

TEST_F(SocLog, CreatesItsBuffersWhenAbsent) {
  // With the buffers gone, the next call sets them up itself and its printed text includes the
  // line of that setup.
  capture_stdout([] { pQuit(); });
  const Call c = feed(soc_line("a", "fresh", {}));
  EXPECT_EQ(c.printed, "uis trace id num 0\r\n");
  EXPECT_EQ(c.out, "fresh");
}

TEST_F(SocLog, TheSplitOfAStreamDoesNotChangeWhatDecodes) {
  ByteVec stream;
  for (uint32_t i = 0; i < 24; ++i) {
    const ByteVec f =
        i % 3 == 0 ? soc_data(i + 1, i, ByteVec(i, uint8_t(0xA5 + i % 2)))
                   : soc_line("log", "i=%u %s", ArgBlock().u32(i).text(std::string(i % 5, '\xA6')));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  const std::vector<std::string> whole = decode_in_chunks(stream, stream.size());
  ASSERT_EQ(whole.size(), 24u);
  EXPECT_EQ(whole[0], "0:1:") << "a data frame of length 0";
  for (size_t step : {1u, 2u, 3u, 7u, 64u}) {
    // The end flag kept from the run before must not reach this one.
    capture_stdout([] { pyCommonlogInit(); });
    EXPECT_EQ(decode_in_chunks(stream, step), whole) << "chunks of " << step;
  }
}

}  // namespace
}  // namespace portlog::test
