// decode --jobs' segments against one decoder over the same arrivals: the
// same output and diagnostics' lines for every read, link event and the end,
// and the same ledger; guesses that hold and guesses that do not.
#include "segments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>

#include "encode.h"
#include "samples.h"

namespace portlog::cli {
namespace {

using encode::ByteVec;

// Arrivals from a list, as a reader would hand them over.
class Listed : public Arrivals {
 public:
  explicit Listed(std::deque<Arrival> list) : list_(std::move(list)) {}
  bool take(Arrival& a, uint32_t) override {
    if (list_.empty()) return false;
    a = std::move(list_.front());
    list_.pop_front();
    return true;
  }

 private:
  std::deque<Arrival> list_;
};

// The input in reads of `read` bytes, a link event after the reads listed
// in `events`, and its end.
std::deque<Arrival> arrivals(const ByteVec& bytes, size_t read,
                             const std::vector<std::pair<size_t, pcapng::Event>>& events) {
  std::deque<Arrival> out;
  size_t reads = 0;
  for (size_t at = 0; at < bytes.size(); at += read, ++reads) {
    Arrival& a = out.emplace_back();
    a.time_us = int64_t(reads) * 1000;
    a.bytes.assign(bytes.begin() + ptrdiff_t(at),
                   bytes.begin() + ptrdiff_t(std::min(bytes.size(), at + read)));
    for (const auto& [after, event] : events)
      if (after == reads) {
        Arrival& e = out.emplace_back();
        e.event = event;
        e.detail = "event after read " + std::to_string(reads);
      }
  }
  out.emplace_back().end = true;
  return out;
}

View verbose() {
  View v;
  v.stamps = false;
  v.filter.verbose = true;
  return v;
}

// What each arrival made: its output, then a separator, its diagnostics.
struct Made {
  std::vector<std::string> made;
  portlog_ledger ledger = {};
};

// One decoder over the arrivals, as decode's run takes them.
Made one_decoder(uint32_t protocol, const portlog_table* table, std::deque<Arrival> list) {
  InputDecoder d(protocol, table, verbose());
  Made run;
  for (Arrival& a : list) {
    RenderArea out, diagnostics;
    if (a.event)
      d.link(*a.event, a.detail, a.time_us, out);
    else
      d.feed(a.bytes.data(), a.bytes.size(), a.end, a.time_us, out, diagnostics);
    run.made.push_back(std::string(out.text()) + "|" + std::string(diagnostics.text()));
  }
  run.ledger = d.ledger();
  return run;
}

struct SegmentedRun : Made {
  uint64_t segments = 0, redone = 0;
};

SegmentedRun segmented(uint32_t protocol, const portlog_table* table, std::deque<Arrival> list,
                       unsigned jobs, uint64_t segment, uint64_t output_limit) {
  Listed source(std::move(list));
  Segmenting how;
  how.jobs = jobs;
  how.segment = segment;
  how.output_limit = output_limit;
  Segmenter segmenter(source, how, [&](std::span<const uint8_t> state, uint64_t offset) {
    return std::make_unique<InputDecoder>(protocol, table, verbose(), state, offset);
  });
  SegmentedRun run;
  for (Arrival a; segmenter.take(a, 10000);) {
    EXPECT_TRUE(a.decoded);
    run.made.push_back(std::string(a.output.text()) + "|" + std::string(a.diagnostics.text()));
    if (a.end) break;
  }
  run.ledger = segmenter.ledger();
  run.segments = segmenter.segments();
  run.redone = segmenter.redone();
  return run;
}

std::string first_difference(const Made& a, const Made& b) {
  for (size_t i = 0; i < a.made.size() && i < b.made.size(); ++i)
    if (a.made[i] != b.made[i])
      return "arrival " + std::to_string(i) + ": [" + a.made[i] + "], the other [" + b.made[i] +
             "]";
  if (a.made.size() != b.made.size())
    return std::to_string(a.made.size()) + " arrivals, the other " + std::to_string(b.made.size());
  if (std::memcmp(&a.ledger, &b.ledger, sizeof a.ledger) != 0) return "the ledgers differ";
  return "";
}

class Segments : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<portlog_trace_entry> entries;
    for (const auto& [id, text] : catalogue_)
      entries.push_back({id, uint32_t(text.size()), text.c_str()});
    ASSERT_EQ(portlog_table_create(entries.data(), uint32_t(entries.size()), &table_, nullptr),
              PORTLOG_OK);
  }
  static void TearDownTestSuite() { portlog_table_release(table_); }
  static inline const auto catalogue_ = encode::trace_catalogue(1);
  static inline portlog_table* table_ = nullptr;
};

// The damaged samples, the same with more junk between them than a guess
// sees (its guess cannot hold), random bytes, and link events that start
// the stream anew; in reads of 700 bytes, segments of 3,000 bytes or more,
// on 1, 3 and 8 threads, and on 8 with an output limit of 1 byte, over which
// only the segment next in turn is decoded on.
TEST_F(Segments, SegmentsMakeWhatOneDecoderMakesOfEveryArrival) {
  const encode::SampleOptions damaged;
  std::mt19937 rng(25);
  ByteVec random(60000);
  for (uint8_t& b : random) b = uint8_t(rng());
  using pcapng::Event;
  const struct {
    const char* name;
    uint32_t protocol;
    ByteVec bytes;
    std::vector<std::pair<size_t, Event>> events;
    bool redone;  // some guess cannot hold
  } cases[] = {
      {"common", PORTLOG_PROTOCOL_COMMON, encode::common_sample(damaged), {}, false},
      {"soc", PORTLOG_PROTOCOL_SOC, encode::soc_sample(damaged), {}, false},
      {"host", PORTLOG_PROTOCOL_HOST, encode::host_sample(damaged), {}, false},
      {"diag", PORTLOG_PROTOCOL_DIAG, encode::diag_sample(damaged), {}, false},
      {"soc, 100,000 bytes without a flag between two samples",
       PORTLOG_PROTOCOL_SOC,
       encode::concat(
           {encode::soc_sample(damaged), ByteVec(100000, 0x00), encode::soc_sample(damaged)}),
       {},
       true},
      {"diag random", PORTLOG_PROTOCOL_DIAG, random, {}, false},
      {"common with link events",
       PORTLOG_PROTOCOL_COMMON,
       encode::common_sample(damaged),
       {{3, Event::kDisconnected},
        {4, Event::kReconnected},
        {9, Event::kTruncated},
        {20, Event::kRotated}},
       false},
  };
  for (const auto& c : cases) {
    const std::deque<Arrival> list = arrivals(c.bytes, 700, c.events);
    const Made one = one_decoder(c.protocol, table_, list);
    for (const auto& [jobs, limit] :
         {std::pair{1u, 1u << 20}, {3u, 1u << 20}, {8u, 1u << 20}, {8u, 1u}}) {
      const SegmentedRun run = segmented(c.protocol, table_, list, jobs, 3000, limit);
      EXPECT_EQ(first_difference(run, one), "")
          << c.name << ", " << jobs << " threads, output limit " << limit;
      const size_t reads = (c.bytes.size() + 699) / 700;
      EXPECT_EQ(run.segments, reads / 5 + 1) << c.name << ": 5 reads each, the end in the last";
      if (c.redone)
        EXPECT_GT(run.redone, 0u) << c.name;
      else
        EXPECT_LT(run.redone, run.segments / 4) << c.name << ": most guesses hold";
    }
  }
}

}  // namespace
}  // namespace portlog::cli
