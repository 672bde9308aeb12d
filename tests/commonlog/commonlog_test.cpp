/*
 * Feeds hand-made byte streams to the exported common log decoder and checks, call by call, the
 * result, what is printed and what is written to the caller's areas. The decoder keeps undecoded
 * bytes from one call to the next, so the order of calls within a test matters: a chunk goes in
 * once, and empty chunks then fetch what is left until the result is 0. The fixture owns the
 * output areas; the text area is refilled before each call, while the lead, tag and raw areas are
 * left as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
using encode::common_body;
using encode::common_frame;
using encode::concat;
using encode::source_word;

struct Call {
  int32_t result;
  std::string printed;
  std::string text;
};

class CommonLog : public LibraryTest {
 protected:
  // Every call starts from a text area full of '#', so a test can tell a byte the decoder wrote
  // from one it left alone, such as the byte just after the text.
  Call feed(const ByteVec& chunk) {
    std::memset(text_, '#', sizeof text_);
    Call c{};
    c.printed = capture(c.result, [&] {
      return pyCommonlogAnalyze(chunk.data(), uint32_t(chunk.size()), text_, lead_,
                                reinterpret_cast<SourceTag*>(tag_), raw_);
    });
    c.text = text_of(text_, c.result);
    return c;
  }
  // An empty chunk adds nothing to the bytes the decoder holds; it only asks for the next entry
  // among them.
  Call again() { return feed({}); }

  std::string tag() const { return std::string(reinterpret_cast<const char*>(tag_), 6); }
  uint64_t lead() const {
    uint64_t v;
    std::memcpy(&v, lead_, 8);
    return v;
  }

  // The decoded entries of a stream fed in chunks of `step` bytes, driving the
  // call-again loop as a caller does.
  std::vector<std::string> decode_in_chunks(const ByteVec& stream, size_t step) {
    // The step must not be 0, or the outer loop would not advance. Only a result of 0 ends the
    // inner loop, so negative results are recorded as entries too.
    std::vector<std::string> entries;
    for (size_t at = 0; at < stream.size(); at += step) {
      const size_t n = std::min(step, stream.size() - at);
      Call c = feed(
          ByteVec(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n)));
      while (c.result != 0) {
        entries.push_back(std::to_string(c.result) + ":" + c.text);
        c = again();
      }
    }
    return entries;
  }

  char text_[PORTLOG_TEXT_CAPACITY];
  uint8_t lead_[8] = {};
  uint8_t tag_[6] = {};
  uint8_t raw_[PORTLOG_COMMON_RAW_CAPACITY] = {};
};

const uint32_t kSource = source_word("ABCD");

ByteVec frame(std::string_view format, const ByteVec& args = {},
              uint64_t lead = 0x1122334455667788) {
  return common_frame(lead, kSource, format, args);
}

// The result counts the text alone: "v=7 ok" is 6 characters, so text_[6] is the first byte that
// must still hold the fill.
TEST_F(CommonLog, DecodesAFrameWithItsLeadingFieldAndTag) {
  const Call c = feed(concat({{1, 2, 3}, frame("v=%u %s", ArgBlock().u32(7).counted("ok"))}));
  EXPECT_EQ(c.result, 6);
  EXPECT_EQ(c.text, "v=7 ok");
  EXPECT_EQ(c.printed, "");  // junk in front of the head goes silently
  EXPECT_EQ(lead(), 0x1122334455667788u);
  EXPECT_EQ(tag(), "ABCD/D");
  EXPECT_EQ(text_[6], '#') << "no NUL after the text";
  EXPECT_EQ(again().result, 0);
}

TEST_F(CommonLog, ChunkWithoutAFlagIsDropped) {
  const Call c = feed({1, 2, 3, 4, 5});
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.printed, "no head, rest 5\r\n");
  // A silent second call shows that the five bytes were not kept for later.
  const Call next = again();
  EXPECT_EQ(next.result, 0);
  EXPECT_EQ(next.printed, "");
}

TEST_F(CommonLog, TwoFramesInOneChunkComeOnePerCall) {
  const Call first = feed(concat({frame("one"), frame("two")}));
  EXPECT_EQ(first.text, "one");
  EXPECT_EQ(again().text, "two");
  const Call last = again();
  EXPECT_EQ(last.result, 0);
  EXPECT_EQ(last.printed, "");
}

TEST_F(CommonLog, FrameSplitOverTwoChunksWaitsForItsEnd) {
  const ByteVec f = frame("split");
  const Call first = feed(ByteVec(f.begin(), f.begin() + 10));
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.printed, "rest 10byte\r\n");
  EXPECT_EQ(feed(ByteVec(f.begin() + 10, f.end())).text, "split");
}

TEST_F(CommonLog, AFlagBetweenTwoFramesEndsTheFirstAndOpensTheSecond) {
  // flag, payload, flag, payload, flag: the first frame lost its end flag, or
  // the second its start flag; the middle flag serves both.
  const ByteVec a = frame("first"), b = frame("second");
  const Call c = feed(concat({ByteVec(a.begin(), a.end() - 1), b}));
  EXPECT_EQ(c.text, "first");
  EXPECT_EQ(c.printed, "");
  const Call next = again();
  EXPECT_EQ(next.text, "second");
  EXPECT_EQ(next.printed, "");
}

TEST_F(CommonLog, TruncatedFrameBeforeTwoCompleteFrames) {
  // The truncated frame ends at the next start flag, which it shares.
  const ByteVec a = frame("first"), b = frame("second");
  const Call c = feed(concat({{0x7E, 0x41, 0x42}, a, b}));
  EXPECT_EQ(c.result, -2);
  // The -2 stands for the two bytes 0x41 and 0x42. The rest is one less than both frames because
  // the start flag of "first" has closed the truncated frame, yet that flag must still open
  // "first" in the next call.
  EXPECT_EQ(c.printed, "error! rx rest " + std::to_string(a.size() + b.size() - 1));
  EXPECT_EQ(again().text, "first");
  const Call next = again();
  EXPECT_EQ(next.printed, "");
  EXPECT_EQ(next.text, "second");
}

TEST_F(CommonLog, ThreeFlagsInARow) {
  const ByteVec f = frame("after");
  const Call c = feed(concat({{0x7E, 0x7E}, f}));
  // Three flags make two adjacent pairs, and each pair costs one flag and one line of output; the
  // third flag opens the frame.
  EXPECT_EQ(c.printed, "2 flag\r\n2 flag\r\n");
  EXPECT_EQ(c.text, "after");
}

TEST_F(CommonLog, TwoFlagsAloneLeaveOneToOpenTheNextFrame) {
  const Call c = feed({0x7E, 0x7E});
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.printed, "2 flag\r\nrest 1byte\r\n");
  const ByteVec f = frame("next");
  // The frame goes in without its start flag, so it decodes only if the one flag left over from
  // the first call was kept.
  EXPECT_EQ(feed(ByteVec(f.begin() + 1, f.end())).text, "next");
}

TEST_F(CommonLog, FrameLengthLimitIs32768BytesOnTheWire) {
  // A 32,764-byte frame with two or three escapes: 32,768 or 32,769 bytes on the wire.
  for (int escapes : {2, 3}) {
    // The body is these 32,744 text bytes and 20 others. Two flags make 32,766 bytes, and each '}'
    // takes one more on the wire, so two escapes just reach the limit and three pass it.
    std::string s(32744, 'x');
    for (int i = 0; i < escapes; ++i) s[size_t(100 + i)] = '}';  // 0x7D
    ByteVec body = common_body(0, kSource, "%s", ArgBlock().counted(s));
    const ByteVec wire = encode::flag_frame(encode::kCommonFraming, body);
    ASSERT_EQ(wire.size(), size_t(32766 + escapes));
    const Call c = feed(concat({wire, frame("tail")}));
    if (escapes == 2) {
      EXPECT_EQ(c.result, 32744);
      EXPECT_EQ(c.text, s);
    } else {
      EXPECT_EQ(c.printed, "msg too long, 32769\r\n");
      EXPECT_EQ(c.text, "tail");
    }
    // The accepted round leaves the "tail" frame undecoded, and it would come out first in the
    // next round if the library were not set up anew.
    capture_stdout([] { pyCommonlogInit(); });
  }
}

TEST_F(CommonLog, EscapesStandForTheFlagAndTheEscape) {
  const ByteVec wire = frame("a}b~c");  // 7D and 7E in the text
  const ByteVec escaped = {'a', 0x7D, 0x01, 'b', 0x7D, 0x02, 'c'};
  EXPECT_NE(std::search(wire.begin(), wire.end(), escaped.begin(), escaped.end()), wire.end());
  EXPECT_EQ(feed(wire).text, "a}b~c");
}

TEST_F(CommonLog, MisalignedFrameIsHandedBackRaw) {
  ByteVec body(18);
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(0x30 + i);
  std::memset(tag_, 0x55, 6);
  const Call c =
      feed(concat({encode::flag_frame(encode::kCommonFraming, body), {0x7E, 0x01, 0x02}}));
  // Eighteen is not a multiple of four, so the frame's bytes go to the raw area without their
  // flags and the result is their count, negated. The 3 bytes reported as the rest are the opened
  // frame behind it.
  EXPECT_EQ(c.result, -18);
  EXPECT_EQ(c.printed, "error! rx rest 3");
  EXPECT_EQ(ByteVec(raw_, raw_ + 18), body);
  EXPECT_EQ(tag(), std::string(6, '\x55')) << "tag not written";
}

TEST_F(CommonLog, EmptyTextReturnsTheFrameLengthLess12) {
  const Call c = feed(frame(""));
  // The frame is 16 bytes, the 12 in front of the text and a 4-byte text area, hence 4. A positive
  // result therefore does not prove that text was written.
  EXPECT_EQ(c.result, 4);
  EXPECT_EQ(text_[0], '#');
}

TEST_F(CommonLog, FramesThatCannotHoldAHeaderAndTextAreRejectedSoTheLoopGoesOn) {
  struct {
    const char* name;
    ByteVec wire;
  } const cases[] = {
      {"bad escape", {0x7E, 0x41, 0x7D, 0x03, 0x42, 0x43, 0x7E}},
      {"escape before the end flag", {0x7E, 0x41, 0x42, 0x43, 0x7D, 0x7E}},
      {"escape before the end flag, after 16 bytes",
       concat({{0x7E}, ByteVec(16, 0x31), {0x7D, 0x7E}})},
      {"8 bytes", encode::flag_frame(encode::kCommonFraming, ByteVec(8, 0x31))},
      {"12 bytes", encode::flag_frame(encode::kCommonFraming, ByteVec(12, 0x31))},
      {"text without NUL", encode::flag_frame(encode::kCommonFraming, ByteVec(20, 0x31))},
  };
  for (const auto& c : cases) {
    capture_stdout([] { pyCommonlogInit(); });
    const Call r = feed(concat({c.wire, frame("ok")}));
    EXPECT_EQ(r.result, PORTLOG_COMMON_BAD_FRAME) << c.name;
    // The rest is the whole "ok" frame, start flag included: the rejected frame ends at its own
    // end flag, even where an escape byte stands right before that flag.
    EXPECT_EQ(r.printed, "error! rx rest " + std::to_string(frame("ok").size())) << c.name;
    EXPECT_EQ(again().text, "ok") << c.name;
  }
}

// No init call follows pQuit here, so the first feed has to work from the state that pQuit leaves
// and still keep its 5 bytes for the second.
TEST_F(CommonLog, WorksBeforeInitAndAfterQuitWithoutLosingBytes) {
  capture_stdout([] { pQuit(); });
  const ByteVec f = frame("fresh");
  EXPECT_EQ(feed(ByteVec(f.begin(), f.begin() + 5)).result, 0);
  EXPECT_EQ(feed(ByteVec(f.begin() + 5, f.end())).text, "fresh");
}

TEST_F(CommonLog, TheSplitOfAStreamDoesNotChangeWhatDecodes) {
  ByteVec stream;
  // Frame i carries i tildes, each sent as two bytes, so chunks of one byte also cut between an
  // escape and its code.
  for (int i = 0; i < 20; ++i) {
    const ByteVec f =
        frame("n=%d s=%s", ArgBlock().u32(uint32_t(i)).counted(std::string(size_t(i), '~')), i);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  const std::vector<std::string> whole = decode_in_chunks(stream, stream.size());
  ASSERT_EQ(whole.size(), 20u);
  EXPECT_EQ(whole[3], "9:n=3 s=~~~");
  for (size_t step : {1u, 2u, 3u, 7u, 64u}) {
    capture_stdout([] { pyCommonlogInit(); });
    EXPECT_EQ(decode_in_chunks(stream, step), whole) << "chunks of " << step;
  }
}

}  // namespace
}  // namespace portlog::test
