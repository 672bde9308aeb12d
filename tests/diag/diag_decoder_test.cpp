/*
 * Builds frames with the encode helpers, passes them to pyAnalyzeDiag in chunks and checks the
 * return code, the printed text and the output parameters together. The decoder keeps undecoded
 * bytes between calls, so one chunk may need several calls, and a frame may need several chunks.
 * The fixture registers the trace texts before each test and marks the outputs before each call,
 * so tests can tell written outputs from untouched ones. Tests that loop over streams either
 * decode everything held or reset the buffer before the next stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
using encode::diag_text_frame;
using encode::diag_trace_frame;
using encode::DiagHeader;
using encode::source_word;

// A positive result is normally the text length, 0 means no further entry for now, and a negative
// one names the rejection: -1 unaligned inline text, -2 unknown trace identifier, -3 bad level, -4
// bad length.
struct Call {
  int32_t result;
  std::string printed;
  std::string out;
};

class Diag : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Captured so that anything registration prints stays out of the test's own output. The sizes
    // passed include the terminating NUL.
    capture_stdout([] {
      pyInitUISTraceDB(8);
      const char text1[] = "id %u of %s";
      pyAddUISTraceDBItem(0x100, text1, sizeof text1);
      pyAddUISTraceDBItem(PORTLOG_RAW_RECORD_ID, "", 1);
      pyAddUISTraceDBItem(0x20000000, "", 1);
    });
  }

  Call feed(const ByteVec& chunk) {
    // The 0xEE pattern shows which outputs a call left alone. A rejected frame may write some of
    // them and not others, and several tests check exactly that.
    word12_ = word0_ = trace_id_ = not_diag_ = 0xEEEEEEEE;
    std::memset(&tag_, 0xEE, sizeof tag_);
    Call c{};
    c.printed = capture(c.result, [&] {
      return pyAnalyzeDiag(chunk.data(), uint32_t(chunk.size()), out_.data(), &word12_, &word0_,
                           &tag_, &trace_id_, &not_diag_);
    });
    // A result of zero or below gives an empty string, as it is no length. The buffer itself is
    // not cleared between calls, so bytes past the result may be from an earlier one.
    c.out = std::string(reinterpret_cast<const char*>(out_.data()),
                        c.result > 0 ? size_t(c.result) : 0);
    return c;
  }
  // An empty chunk adds no bytes, so the call works only on what the decoder still holds.
  Call again() { return feed({}); }
  std::string tag() const { return std::string(reinterpret_cast<const char*>(&tag_), 6); }

  // Each chunk is decoded until the result is 0 before the next one is fed. Negative results are
  // recorded too, so a rejection that occurs at only one chunk size makes the lists differ.
  std::vector<std::string> decode_in_chunks(const ByteVec& stream, size_t step) {
    std::vector<std::string> entries;
    for (size_t at = 0; at < stream.size(); at += step) {
      const size_t n = std::min(step, stream.size() - at);
      Call c = feed(
          ByteVec(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n)));
      while (c.result != 0) {
        entries.push_back(std::to_string(c.result) + ":" + tag() + ":" + c.out);
        c = again();
      }
    }
    return entries;
  }

  std::vector<uint8_t> out_ = std::vector<uint8_t>(PORTLOG_TEXT_CAPACITY);
  uint32_t word12_, word0_, trace_id_, not_diag_;
  SourceTag tag_;
};

// The bytes of the two words all differ, so swapped words or a wrong byte order would show. Level
// 3 gives the letter I.
DiagHeader header(unsigned level = 3) {
  return {0x01020304, 0x0A0B0C0D, source_word("ABCD", level)};
}

ByteVec text_frame(std::string_view format, const ByteVec& args = {}) {
  return diag_text_frame(header(), format, args);
}

TEST_F(Diag, InlineTextWithHeaderWordsAndTag) {
  // The two bytes before the start flag are skipped without a message, unlike a chunk that has no
  // flag at all.
  const Call c = feed(concat({{9, 9}, text_frame("v=%u %s", ArgBlock().u32(7).text("ok"))}));
  EXPECT_EQ(c.printed, "");
  EXPECT_EQ(c.out, "v=7 ok");
  EXPECT_EQ(word0_, 0x01020304u);
  EXPECT_EQ(word12_, 0x0A0B0C0Du);
  EXPECT_EQ(tag(), "ABCD/I");
  EXPECT_EQ(trace_id_, 0u);
  EXPECT_EQ(not_diag_, 0u);
}

TEST_F(Diag, TraceIdentifierTakesItsTextFromTheTable) {
  const Call c = feed(diag_trace_frame(header(5), 0x100, ArgBlock().u32(3).text("x")));
  EXPECT_EQ(c.out, "id 3 of x");
  EXPECT_EQ(trace_id_, 0x100u);
  EXPECT_EQ(tag(), "ABCD/V");
}

TEST_F(Diag, LevelLetters) {
  const char letters[] = "NEWIDV";
  for (unsigned level = 0; level < 6; ++level) {
    feed(diag_text_frame(header(level), "x", {}));
    EXPECT_EQ(tag_.level, letters[level]);
  }
  // Level 6 is the first without a letter. The slash still holds the fill pattern, so the level is
  // checked before the tag is written.
  const Call c = feed(diag_text_frame(header(6), "x", {}));
  EXPECT_EQ(c.result, -3);
  EXPECT_EQ(c.printed, "diag data debug level error 6\r\n");
  EXPECT_EQ(tag_.slash, 0xEE) << "no tag written";
}

TEST_F(Diag, FramingCases) {
  const ByteVec a = text_frame("first"), b = text_frame("second");
  struct {
    const char* name;
    ByteVec stream;
    int32_t result;
    std::string printed;
    std::string out;
  } const cases[] = {
      {"no flag", {1, 2, 3}, 0, "no head, rest 3\r\n", ""},
      {"a single flag", {0x7E}, 0, "rest 1byte", ""},
      {"end flag is the last byte", a, 5, "", "first"},
      {"one flag between two frames: it ends the first",
       concat({ByteVec(a.begin(), a.end() - 1), b}), 5, "", "first"},
      {"three flags", concat({{0x7E, 0x7E}, b}), 6, "2 flag\r\n2 flag\r\n", "second"},
      {"a frame cut short ends at the next one's start flag",
       concat({{0x7E, 0x41}, ByteVec(b.begin(), b.end() - 3)}), -4, "diag data len 0 1\r\n", ""},
  };
  for (const auto& k : cases) {
    // Some cases leave bytes behind, such as the second frame after \"first\", which would
    // otherwise be decoded in the next case.
    capture_stdout([] { pyResetBuffer(); });
    const Call c = feed(k.stream);
    EXPECT_EQ(c.result, k.result) << k.name;
    EXPECT_EQ(c.printed, k.printed) << k.name;
    EXPECT_EQ(c.out, k.out) << k.name;
  }
}

TEST_F(Diag, AFlagBehindAnEndFlagOpensAFrameThatWaitsForItsEnd) {
  const ByteVec f = text_frame("after damage");
  // The chunk holds 11 bytes: a stray flag, then the frame's own start flag and nine more bytes.
  // Dropping the stray flag leaves the 10 that the message reports.
  const Call first = feed(concat({{0x7E}, ByteVec(f.begin(), f.begin() + 10)}));
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.printed, "2 flag\r\nrest 10byte");
  EXPECT_EQ(feed(ByteVec(f.begin() + 10, f.end())).out, "after damage");
}

TEST_F(Diag, TwoFramesInOneChunkComeOnePerCall) {
  EXPECT_EQ(feed(concat({text_frame("one"), text_frame("two")})).out, "one");
  EXPECT_EQ(again().out, "two");
  // With both frames consumed nothing is held, so the call prints no rest message either.
  const Call last = again();
  EXPECT_EQ(last.result, 0);
  EXPECT_EQ(last.printed, "");
}

TEST_F(Diag, FrameLengthLimitIs32768BytesOnTheWire) {
  for (uint32_t wire : {32768u, 32769u}) {
    // Header 20, text area "%s" 4, a string, padding: no byte needs escaping.
    const std::string s(wire - 2 - 20 - 4 - 1 - (wire == 32769 ? 0 : 0), 'q');
    ByteVec f = text_frame("%s", ArgBlock().text(s, false));
    // The limit counts both flags, so the test depends on the exact wire size. An escaped byte
    // would move it off the boundary.
    ASSERT_EQ(f.size(), wire);
    const Call c = feed(concat({f, text_frame("next")}));
    if (wire == 32768) {
      EXPECT_EQ(c.out, s);
    } else {
      EXPECT_EQ(c.printed, "msg too long, 32769\r\n");
      EXPECT_EQ(c.out, "next") << "the call goes on";
    }
    // After the frame of 32768 bytes, \"next\" is still held because a call returns one frame.
    // Without the reset it would come out first in the second round.
    capture_stdout([] { pyResetBuffer(); });
  }
}

TEST_F(Diag, EscapesAndABadEscape) {
  EXPECT_EQ(feed(text_frame("a~b}c")).out, "a~b}c");
  // 7D 01 after the first six body bytes: the unescaped length counts as 0.
  const ByteVec good = text_frame("abc");
  // Seven bytes are the start flag and six body bytes, which include the length field at body
  // offset 4. The message can therefore still give the announced length, 24, beside the 0.
  const ByteVec bad = concat({ByteVec(good.begin(), good.begin() + 7), {0x7D, 0x01, 0x7E}});
  const Call c = feed(bad);
  EXPECT_EQ(c.result, -4);
  EXPECT_EQ(c.printed, "diag data len " + std::to_string(good.size() - 2) + " 0\r\n");
  // An escape just before the end flag: not an escaped flag, even where the
  // frame's length field counts a byte more.
  ByteVec body = encode::diag_body(header(), encode::text_area("abc"));
  // The body has 24 bytes and now announces 25, the length it would have if the escape and the end
  // flag were read as one more byte. The frame must be rejected even so.
  body[4] = uint8_t(body.size() + 1);
  // The body goes on the wire without escaping, so a flag or escape byte in it would test
  // something else.
  ASSERT_EQ(
      std::count_if(body.begin(), body.end(), [](uint8_t b) { return b == 0x7E || b == 0x7D; }), 0);
  const Call last = feed(concat({{0x7E}, body, {0x7D, 0x7E}}));
  EXPECT_EQ(last.result, -4);
  EXPECT_EQ(last.printed, "diag data len " + std::to_string(body.size() + 1) + " 0\r\n");
}

TEST_F(Diag, FrameThatIsNotADiagLogFrame) {
  ByteVec body = encode::diag_body(header(), encode::text_area("x"));
  body[6] = 0x99;
  const Call c = feed(encode::flag_frame(encode::kDiagFraming, body));
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.printed, "diag data id 99 9198\r\n");
  // The flag is what tells this result of 1 from a text of one character. The header words and the
  // tag stay unwritten.
  EXPECT_EQ(not_diag_, 1u);
  EXPECT_EQ(word0_, 0xEEEEEEEEu);
  EXPECT_EQ(tag_.slash, 0xEE);
}

TEST_F(Diag, InlineTextPlacesTheArgumentBlockAfterItsNul) {
  // NUL at 22 or 23: arguments at 24; NUL at 24: at 28; NUL at 20: at 24.
  EXPECT_EQ(feed(text_frame("%u", ArgBlock().u32(12))).out, "12");
  EXPECT_EQ(feed(text_frame("a%u", ArgBlock().u32(12))).out, "a12");
  EXPECT_EQ(feed(text_frame("ab%u", ArgBlock().u32(12))).out, "ab12");
  // The NUL at 20 is padded to 24, where the frame ends. The result is 24 although there is no
  // text, so the output is not compared.
  const Call empty = feed(text_frame(""));
  EXPECT_EQ(empty.result, 24) << "an empty text gives the frame length";
}

TEST_F(Diag, InlineTextWithoutANul) {
  // The 20 header bytes and 22 of text make 42, which is not a multiple of 4, and no NUL is there
  // to end the text.
  ByteVec body = encode::diag_body(header(), ByteVec(22, 'z'));  // a frame of 42 bytes
  const Call c = feed(encode::flag_frame(encode::kDiagFraming, body));
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(c.printed, "diag data pos align 4byte 42\r\n");
  EXPECT_EQ(tag(), "ABCD/I") << "tag and header words are written";
  EXPECT_EQ(word0_, 0x01020304u);
  // A frame whose length is a multiple of 4 renders the text to its end.
  body = encode::diag_body(header(), ByteVec(20, 'z'));
  EXPECT_EQ(feed(encode::flag_frame(encode::kDiagFraming, body)).out, std::string(20, 'z'));
}

TEST_F(Diag, TraceIdentifierNotInTheTable) {
  const Call c = feed(diag_trace_frame(header(), 0xABC, {}));
  EXPECT_EQ(c.result, -2);
  EXPECT_EQ(c.printed, "diag data traceId 00000abc\r\n");
  EXPECT_EQ(trace_id_, 0xABCu);
  EXPECT_EQ(tag(), "ABCD/I");
  // The identifier and the tag are handed on before the lookup fails, the header words are not.
  // Inline text without a NUL differs: there the words are written.
  EXPECT_EQ(word0_, 0xEEEEEEEEu);
}

TEST_F(Diag, RawRecordIsStamped) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const Call c =
      feed(diag_trace_frame(header(), PORTLOG_RAW_RECORD_ID, ArgBlock().diag_star(0x55, "xyz")));
  // The output is a head of four 32-bit words, 16 bytes, followed by the three bytes of the
  // record.
  ASSERT_EQ(c.result, 19);
  uint32_t head[4];
  std::memcpy(head, out_.data(), 16);
  // Compared as doubles because an unsigned difference would wrap if the stamp were the smaller.
  // Five seconds allow for a slow run.
  EXPECT_NEAR(double(head[0]), double(before), 5.0);
  EXPECT_LT(head[1], 1000000u);
  EXPECT_EQ(head[2], 3u);
  EXPECT_EQ(head[3], 3u);
  EXPECT_EQ(c.out.substr(16), "xyz");
  EXPECT_EQ(trace_id_, PORTLOG_RAW_RECORD_ID);
}

// Fuzz finding: a raw record whose length reaches past its frame was rejected
// with -4 after the two header words had been handed on as if decoded.
TEST_F(Diag, RawRecordTooShortForItsLengthHandsOnNoHeaderWords) {
  const ByteVec frames[] = {
      diag_trace_frame(header(), PORTLOG_RAW_RECORD_ID, ArgBlock().u32(9).u32(0xFFFF)),
      diag_trace_frame(header(), PORTLOG_RAW_RECORD_ID, ArgBlock().u32(9)),  // no length
  };
  // The fill pattern in both words proves that the length is checked before they are written,
  // while the identifier and tag are already out.
  for (const ByteVec& frame : frames) {
    const Call c = feed(frame);
    EXPECT_EQ(c.result, -4);
    EXPECT_EQ(word0_, 0xEEEEEEEEu);
    EXPECT_EQ(word12_, 0xEEEEEEEEu);
    EXPECT_EQ(trace_id_, PORTLOG_RAW_RECORD_ID);
    EXPECT_EQ(tag(), "ABCD/I");
  }
}

TEST_F(Diag, FramesTooShortForWhatTheyAnnounceAreRejected) {
  const ByteVec tail = text_frame("ok");
  ByteVec short_trace = encode::diag_body(header(), {1, 2});  // trace flag, 22 bytes
  // The top bit of byte 19 marks a trace frame, whose identifier takes four bytes. Only two follow
  // the header.
  short_trace[19] |= 0x80;
  // The frame length is right: 20 of header, 4 of identifier, 4 of argument, 2 of length and 2 of
  // data make 32. Only the record's own length, 9 against the 2 bytes present, is wrong.
  ByteVec raw = encode::diag_body(
      header(), concat({ByteVec{0x36, 0x52, 0x00, 0x10},
                        ArgBlock().u32(0).raw(std::string("\x09\x00", 2)).raw("ab")}));
  raw[19] |= 0x80;
  struct {
    const char* name;
    ByteVec body;
    std::string printed;
  } const cases[] = {
      {"eight bytes", {0, 0, 0, 0, 8, 0, 0x98, 0}, "diag data len 8 8\r\n"},
      {"no length field", {1, 2, 3}, "diag data len 0 3\r\n"},
      {"trace flag without an identifier", short_trace, "diag data len 22 22\r\n"},
      {"raw record longer than the frame", raw, "diag data len 32 32\r\n"},
  };
  for (const auto& k : cases) {
    // The good frame behind each bad one shows that a rejection consumes just the bad frame.
    // Decoding it also leaves no frame over for the next case.
    const Call c = feed(concat({encode::flag_frame(encode::kDiagFraming, k.body), tail}));
    EXPECT_EQ(c.result, -4) << k.name;
    EXPECT_EQ(c.printed, k.printed) << k.name;
    EXPECT_EQ(again().out, "ok") << k.name;
  }
}

TEST_F(Diag, TheSplitOfAStreamDoesNotChangeWhatDecodes) {
  ByteVec stream;
  for (uint32_t i = 0; i < 24; ++i) {
    // Both ~ and } are escaped on the wire, so small chunks also cut between an escape and its
    // code. The levels run through 0 to 5, so no frame is rejected for its level.
    const ByteVec f = i % 4 == 0
                          ? diag_trace_frame(header(i % 6), 0x100, ArgBlock().u32(i).text("~}"))
                          : diag_text_frame(header(i % 6), "n=%u %s",
                                            ArgBlock().u32(i).text(std::string(i, '~')));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  const std::vector<std::string> whole = decode_in_chunks(stream, stream.size());
  ASSERT_EQ(whole.size(), 24u);
  EXPECT_EQ(whole[4], "10:ABCD/D:id 4 of ~}");
  for (size_t step : {1u, 2u, 3u, 7u, 64u}) {
    // The reset clears held bytes but keeps the registered texts, since the trace frames must
    // still render the same.
    capture_stdout([] { pyResetBuffer(); });
    EXPECT_EQ(decode_in_chunks(stream, step), whole) << "chunks of " << step;
  }
}

}  // namespace
}  // namespace portlog::test
