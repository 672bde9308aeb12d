// The shared framer on a frame that never ends: the lines count every byte
// of it, while the receive buffer holds no more than the longest frame and a
// chunk (here: never more than it starts with), and the next frame decodes.
#include "core/framer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "encode.h"
#include "legacy/legacy_state.h"
#include "portlog.h"

namespace portlog {
namespace {

using encode::ByteVec;

// Feeds a chunk to the common-log decoder and runs its call-again loop;
// returns what was printed and the texts decoded.
std::string feed(const ByteVec& chunk, std::vector<std::string>& texts) {
  std::vector<char> text(PORTLOG_TEXT_CAPACITY);
  std::vector<uint8_t> raw(PORTLOG_COMMON_RAW_CAPACITY);
  uint8_t lead[8];
  SourceTag tag;
  return test::capture_stdout([&] {
    const uint8_t* data = chunk.data();
    uint32_t count = uint32_t(chunk.size());
    for (int32_t r; (r = pyCommonlogAnalyze(data, count, text.data(), lead, &tag, raw.data())) != 0;
         data = nullptr, count = 0)
      if (r > 0) texts.emplace_back(text.data(), size_t(r));
  });
}

TEST(Framer, AFrameThatNeverEndsIsCountedWhileOnlyTheLongestFrameIsHeld) {
  struct Case {
    const char* name;
    ByteVec end;  // what follows 200,000 bytes after a start flag
    std::string line;
  };
  const ByteVec next = encode::common_frame(0, 0, "next", {});
  const Case cases[] = {
      {"the next frame's start flag ends it", next, "msg too long, 200002\r\n"},
      {"an end flag of its own", encode::concat({{0x7E}, next}), "msg too long, 200002\r\n"},
  };
  for (const Case& c : cases) {
    test::capture_stdout([] { pyCommonlogInit(); });
    std::vector<std::string> texts;
    EXPECT_EQ(feed({0x7E}, texts), "rest 1byte\r\n");
    uint32_t held = 1;
    for (int k = 0; k < 10; ++k) {
      held += 20000;
      EXPECT_EQ(feed(ByteVec(20000, 0x00), texts), "rest " + std::to_string(held) + "byte\r\n")
          << c.name;
      EXPECT_EQ(rxBuffer.size, kBufferCapacity) << c.name << ": grown";
    }
    EXPECT_EQ(feed(c.end, texts), c.line) << c.name;
    EXPECT_EQ(texts, std::vector<std::string>{"next"}) << c.name;
  }
  test::capture_stdout([] { pQuit(); });
}

TEST(Framer, TheLedgerCountsTheBytesLetGoAsPendingThenDropped) {
  portlog_stream* s = nullptr;
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_DIAG, nullptr, &s), PORTLOG_OK);
  std::vector<uint64_t> batch(PORTLOG_BATCH_MIN_SIZE / 8);
  portlog_decode_result r;
  const ByteVec start = {0x7E}, zeros(50000, 0x00);
  portlog_stream_decode(s, start.data(), 1, 0, batch.data(), uint32_t(batch.size() * 8), &r);
  portlog_stream_decode(s, zeros.data(), uint32_t(zeros.size()), 0, batch.data(),
                        uint32_t(batch.size() * 8), &r);
  portlog_ledger l;
  portlog_stream_ledger(s, &l);
  EXPECT_EQ(l.pending, 50001u);
  portlog_stream_decode(s, nullptr, 0, PORTLOG_DECODE_END, batch.data(), uint32_t(batch.size() * 8),
                        &r);
  portlog_entry head;
  std::memcpy(&head, batch.data(), sizeof head);
  EXPECT_EQ(head.code, PORTLOG_DIAG_TRUNCATED);
  EXPECT_EQ(head.offset, 0u);
  EXPECT_EQ(head.wire_length, 50001u);
  portlog_stream_ledger(s, &l);
  EXPECT_EQ(l.pending, 0u);
  EXPECT_EQ(l.drop_bytes[PORTLOG_DROP_TRUNCATED], 50001u);
  portlog_stream_close(s);
}

}  // namespace
}  // namespace portlog
