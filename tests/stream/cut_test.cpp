// However a stream's bytes are cut into runs, the records that say what it
// held are the same: entries, rejects and the diagnostics of lost bytes and
// rejected frames, with their offsets and byte counts, and the ledger. Only
// the lines that say how the bytes arrived differ. Checked on the damaged
// samples of the four protocols and on captures with junk between frames,
// fed whole, a byte at a time, in runs of 7, 100 and 65,536 bytes and in
// random cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encode.h"
#include "equivalence.h"
#include "samples.h"
#include "split.h"

namespace portlog::test {
namespace {

using encode::ByteVec;

struct Capture {
  const char* name;
  uint32_t protocol;
  ByteVec bytes;
};

// A run over the whole input, which ends with its last chunk.
struct Decoded {
  std::vector<StreamRecord> records;
  portlog_ledger ledger;
  std::string fault;
};

Decoded decode(uint32_t protocol, const portlog_table* table, const ByteVec& bytes,
               const Chunks& chunks) {
  portlog_stream* s = nullptr;
  Decoded run;
  if (portlog_stream_open(protocol, table, &s) != PORTLOG_OK) {
    run.fault = "open";
    return run;
  }
  run.records = stream_records(s, bytes, chunks, PORTLOG_BATCH_MIN_SIZE, true, &run.fault);
  portlog_stream_ledger(s, &run.ledger);
  portlog_stream_close(s);
  return run;
}

Chunks fixed(size_t size, size_t step) {
  Chunks c;
  for (size_t at = 0; at < size; at += step) c.push_back(step < size - at ? step : size - at);
  return c;
}

Chunks random_cut(size_t size, std::mt19937& rng) {
  Chunks c;
  for (size_t at = 0; at < size;) {
    const uint32_t kind = rng() % 4;
    size_t n = kind == 0 ? 1 + rng() % 3 : kind == 1 ? 1 + rng() % 40 : 1 + rng() % 700;
    if (n > size - at) n = size - at;
    c.push_back(n);
    at += n;
  }
  return c;
}

// A clean capture with junk after some of its frames: random bytes, the
// protocol's flag, escape and start bytes among them.
ByteVec with_junk(const ByteVec& clean, uint8_t flag, uint32_t seed) {
  std::mt19937 rng(seed);
  static const uint8_t special[] = {0x7E, 0x7D, 0xA5, 0xA6, 0xAD, 0x00, 0x01, 0x02, 0x5E};
  ByteVec out;
  for (size_t i = 0; i < clean.size(); ++i) {
    out.push_back(clean[i]);
    // Between two frames: an end flag followed by a start flag. The host
    // protocol has no flags: junk goes anywhere.
    const bool between = flag != 0
                             ? clean[i] == flag && i + 1 < clean.size() && clean[i + 1] == flag
                             : rng() % 40 == 0;
    if (!between || rng() % 3 != 0) continue;
    for (uint32_t n = 1 + rng() % 12; n != 0; --n)
      out.push_back(rng() % 4 == 0 ? special[rng() % sizeof special] : uint8_t(rng()));
  }
  return out;
}

class Cuts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<portlog_trace_entry> entries;
    const auto catalogue = encode::trace_catalogue(1);
    for (const auto& [id, text] : catalogue)
      entries.push_back({id, uint32_t(text.size()), text.c_str()});
    ASSERT_EQ(portlog_table_create(entries.data(), uint32_t(entries.size()), &table_, nullptr),
              PORTLOG_OK);
  }
  static void TearDownTestSuite() { portlog_table_release(table_); }

  static std::vector<Capture> captures() {
    const encode::SampleOptions damaged;
    encode::SampleOptions clean;
    clean.damage = false;
    clean.seed = 2;
    return {
        {"common sample", PORTLOG_PROTOCOL_COMMON, encode::common_sample(damaged)},
        {"soc sample", PORTLOG_PROTOCOL_SOC, encode::soc_sample(damaged)},
        {"host sample", PORTLOG_PROTOCOL_HOST, encode::host_sample(damaged)},
        {"diag sample", PORTLOG_PROTOCOL_DIAG, encode::diag_sample(damaged)},
        {"common with junk", PORTLOG_PROTOCOL_COMMON,
         with_junk(encode::common_sample(clean), 0x7E, 1)},
        {"soc with junk", PORTLOG_PROTOCOL_SOC, with_junk(encode::soc_sample(clean), 0xA5, 2)},
        {"host with junk", PORTLOG_PROTOCOL_HOST, with_junk(encode::host_sample(clean), 0, 3)},
        {"diag with junk", PORTLOG_PROTOCOL_DIAG, with_junk(encode::diag_sample(clean), 0x7E, 4)},
    };
  }

  static inline portlog_table* table_ = nullptr;
};

TEST_F(Cuts, TheRecordsOfWhatTheStreamHeldDoNotDependOnTheCut) {
  std::mt19937 rng(26);
  for (const Capture& c : captures()) {
    const Decoded whole = decode(c.protocol, table_, c.bytes, {c.bytes.size()});
    ASSERT_EQ(whole.fault, "") << c.name;
    ASSERT_GT(held_records(whole.records).size(), 350u) << c.name;
    EXPECT_EQ(whole.ledger.pending, 0u) << c.name;
    std::vector<std::pair<std::string, Chunks>> cuts;
    for (const size_t step : {1, 7, 100, 65536})
      cuts.push_back({"runs of " + std::to_string(step), fixed(c.bytes.size(), step)});
    for (int k = 0; k < 6; ++k)
      cuts.push_back({"random cut " + std::to_string(k), random_cut(c.bytes.size(), rng)});
    for (const auto& [name, chunks] : cuts) {
      const Decoded run = decode(c.protocol, table_, c.bytes, chunks);
      EXPECT_EQ(run.fault, "") << c.name << ", " << name;
      EXPECT_EQ(compare_held(run.records, whole.records), "") << c.name << ", " << name;
      EXPECT_EQ(ledger_difference(run.ledger, whole.ledger, false), "") << c.name << ", " << name;
    }
  }
}

// Inputs that keep a stream's state far from rest: flags alone, junk without a
// flag or start byte, a frame too long to be one across many chunks, random
// bytes.
std::vector<Capture> hostile_captures() {
  std::mt19937 rng(25);
  ByteVec random(40000);
  for (uint8_t& b : random) b = uint8_t(rng());
  ByteVec long_frame = {0x7E};
  for (int i = 0; i < 70000; ++i) long_frame.push_back(uint8_t(0x20 + i % 90));
  const ByteVec sample = encode::diag_sample({});
  long_frame.insert(long_frame.end(), sample.begin(), sample.end());
  ByteVec no_head(30000, 0x00);
  const ByteVec host = encode::host_sample({});
  no_head.insert(no_head.end(), host.begin(), host.begin() + 6000);
  return {
      {"common flags alone", PORTLOG_PROTOCOL_COMMON, ByteVec(5000, 0x7E)},
      {"common random", PORTLOG_PROTOCOL_COMMON, random},
      {"soc random", PORTLOG_PROTOCOL_SOC, random},
      {"host random", PORTLOG_PROTOCOL_HOST, random},
      {"diag random", PORTLOG_PROTOCOL_DIAG, random},
      {"diag a frame too long", PORTLOG_PROTOCOL_DIAG, long_frame},
      {"host junk without a start", PORTLOG_PROTOCOL_HOST, no_head},
      {"soc junk without a flag", PORTLOG_PROTOCOL_SOC, ByteVec(30000, 0x00)},
  };
}

// Piece starts: `count` distinct chunk indices from 1 on, ascending.
std::vector<size_t> random_starts(size_t chunks, size_t count, std::mt19937& rng) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < count && chunks > 1; ++i) starts.push_back(1 + rng() % (chunks - 1));
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

// Pieces decoded on streams of their own and stitched by their states give
// exactly the one stream's records, every diagnostic included, and its
// ledger: wherever the pieces start, and however little the guesses of
// their states saw before them.
TEST_F(Cuts, PiecesOnStreamsOfTheirOwnMakeTheWholeRun) {
  std::mt19937 rng(25);
  std::vector<Capture> all = captures();
  for (Capture& c : hostile_captures()) all.push_back(std::move(c));
  size_t guessed = 0, redone = 0, held_at_500 = 0, pieces_at_500 = 0;
  for (const Capture& c : all) {
    std::vector<std::pair<std::string, Chunks>> cuts = {
        {"runs of 7", fixed(c.bytes.size(), 7)},
        {"runs of 4096", fixed(c.bytes.size(), 4096)},
        {"a random cut", random_cut(c.bytes.size(), rng)}};
    for (const auto& [name, chunks] : cuts) {
      const Decoded whole = decode(c.protocol, table_, c.bytes, chunks);
      ASSERT_EQ(whole.fault, "") << c.name << ", " << name;
      for (const size_t lookback : {0, 13, 500, 65536}) {
        const std::vector<size_t> starts = random_starts(chunks.size(), 1 + rng() % 12, rng);
        const SplitRun split = split_records(c.protocol, table_, c.bytes, chunks, starts, lookback,
                                             PORTLOG_BATCH_MIN_SIZE, true);
        const std::string where = c.name + (", " + name) + ", lookback " +
                                  std::to_string(lookback) + ", " +
                                  std::to_string(starts.size() + 1) + " pieces";
        ASSERT_EQ(split.fault, "") << where;
        EXPECT_EQ(compare_records(split.records, whole.records), "") << where;
        EXPECT_EQ(ledger_difference(split.ledger, whole.ledger), "") << where;
        EXPECT_EQ(split.guessed + split.redone, starts.size()) << where;
        guessed += split.guessed;
        redone += split.redone;
        if (lookback == 500 && std::string(c.name).find("sample") != std::string::npos) {
          held_at_500 += split.guessed;
          pieces_at_500 += starts.size();
        }
      }
    }
  }
  // Both ways were taken; and on the samples, 500 bytes before a piece
  // mostly suffice to guess its state.
  EXPECT_GT(guessed, 0u);
  EXPECT_GT(redone, 0u);
  EXPECT_GT(held_at_500 * 10, pieces_at_500 * 9) << held_at_500 << " of " << pieces_at_500;
}

}  // namespace
}  // namespace portlog::test
