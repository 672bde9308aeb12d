// The shared framer on a frame that never ends: the lines count every byte
// of it, while the receive buffer holds no more than the longest frame and a
// chunk (here: never more than it starts with), and the next frame decodes.
#include "core/framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "encode.h"
#include "equivalence.h"
#include "legacy/legacy_state.h"
#include "portlog.h"
#include "samples.h"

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

// A start flag, 4 GiB and 96 bytes without a flag, two flags and the common
// sample: every count and offset past 2^32 is whole. The long frame is
// dropped as too long, with both its flags; the sample's records are those it
// gives alone, 4 GiB further on; nothing is pending at the end.
TEST(Framer, CountsAndOffsetsPast4GiBAreWhole) {
  constexpr uint64_t kZeros = (uint64_t(1) << 32) + 96;
  const ByteVec sample = encode::common_sample(encode::SampleOptions{});
  const ByteVec block(64u << 20, 0x00);
  portlog_stream* s = nullptr;
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_COMMON, nullptr, &s), PORTLOG_OK);
  std::string fault;
  std::vector<test::StreamRecord> records;
  const auto feed = [&](std::span<const uint8_t> bytes, bool end) {
    for (auto& r :
         test::stream_records(s, bytes, {bytes.size()}, PORTLOG_BATCH_MIN_SIZE, end, &fault))
      records.push_back(std::move(r));
  };
  const ByteVec flag = {0x7E};
  feed(flag, false);
  for (uint64_t fed = 0; fed < kZeros; fed += block.size())
    feed(std::span<const uint8_t>(block.data(),
                                  size_t(std::min<uint64_t>(block.size(), kZeros - fed))),
         false);
  feed(encode::concat({{0x7E, 0x7E}, sample}), true);
  portlog_ledger l;
  portlog_stream_ledger(s, &l);
  portlog_stream_close(s);
  ASSERT_EQ(fault, "");

  const std::vector<test::StreamRecord> held = test::held_records(records);
  ASSERT_GE(held.size(), 2u);
  const uint64_t wire = 1 + kZeros + 1;
  EXPECT_EQ(held[0].head.code, PORTLOG_DIAG_TOO_LONG);
  EXPECT_EQ(held[0].head.offset, 0u);
  EXPECT_EQ(held[0].head.wire_length, UINT32_MAX) << "saturated";
  EXPECT_EQ(std::string(held[0].payload.begin(), held[0].payload.end()),
            "msg too long, " + std::to_string(wire) + "\r\n");
  EXPECT_EQ(held[0].head.v.diagnostic.values[0], UINT32_MAX) << "saturated";
  EXPECT_EQ(held[1].head.code, PORTLOG_DIAG_TWO_FLAGS);
  EXPECT_EQ(held[1].head.offset, wire);

  // The sample alone, its offsets moved to where it stands.
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_COMMON, nullptr, &s), PORTLOG_OK);
  std::vector<test::StreamRecord> alone =
      test::stream_records(s, sample, {sample.size()}, PORTLOG_BATCH_MIN_SIZE, true, &fault);
  portlog_stream_close(s);
  for (auto& r : alone) r.head.offset += wire + 1;
  EXPECT_EQ(
      test::compare_held(std::vector<test::StreamRecord>(held.begin() + 2, held.end()), alone), "");

  EXPECT_EQ(l.fed, wire + 1 + sample.size());
  EXPECT_EQ(l.drop_bytes[PORTLOG_DROP_TOO_LONG], wire);
  EXPECT_EQ(l.drop_bytes[PORTLOG_DROP_FLAG], 1u);
  EXPECT_EQ(l.pending, 0u);
  EXPECT_EQ(test::check_ledger(l), "");
}

}  // namespace
}  // namespace portlog
