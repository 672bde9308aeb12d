// However a stream's bytes are cut into runs, the records that say what it
// held are the same: entries, rejects and the diagnostics of lost bytes and
// rejected frames, with their offsets and byte counts, and the ledger. Only
// the lines that say how the bytes arrived differ. Checked on the damaged
// samples of the four protocols and on captures with junk between frames,
// fed whole, a byte at a time, in runs of 7, 100 and 65,536 bytes and in
// random cuts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encode.h"
#include "equivalence.h"
#include "samples.h"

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

// The ledger without its counts of diagnostic records and of the waiting
// class, which count the lines of bytes waiting too: empty when the same,
// else the first value that differs.
std::string ledger_difference(portlog_ledger a, portlog_ledger b) {
  a.records[PORTLOG_ENTRY_DIAGNOSTIC] = b.records[PORTLOG_ENTRY_DIAGNOSTIC] = 0;
  a.diagnostics[PORTLOG_CLASS_WAITING] = b.diagnostics[PORTLOG_CLASS_WAITING] = 0;
  static_assert(sizeof a == 8 * (5 + 2 * PORTLOG_ENTRY_KINDS + 2 * PORTLOG_REJECT_CLASSES +
                                 2 * PORTLOG_DROP_REASONS + PORTLOG_CLASSES));
  uint64_t x[sizeof a / 8], y[sizeof b / 8];
  std::memcpy(x, &a, sizeof a);
  std::memcpy(y, &b, sizeof b);
  const struct {
    const char* name;
    size_t count;
  } parts[] = {{"fed", 1},
               {"decoded", 1},
               {"rejected", 1},
               {"dropped", 1},
               {"pending", 1},
               {"records", PORTLOG_ENTRY_KINDS},
               {"decoded_bytes", PORTLOG_ENTRY_KINDS},
               {"rejects", PORTLOG_REJECT_CLASSES},
               {"reject_bytes", PORTLOG_REJECT_CLASSES},
               {"drops", PORTLOG_DROP_REASONS},
               {"drop_bytes", PORTLOG_DROP_REASONS},
               {"diagnostics", PORTLOG_CLASSES}};
  size_t at = 0;
  for (const auto& part : parts)
    for (size_t i = 0; i < part.count; ++i, ++at)
      if (x[at] != y[at])
        return std::string(part.name) + "[" + std::to_string(i) + "] " + std::to_string(x[at]) +
               ", the other " + std::to_string(y[at]);
  return "";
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
      EXPECT_EQ(ledger_difference(run.ledger, whole.ledger), "") << c.name << ", " << name;
    }
  }
}

}  // namespace
}  // namespace portlog::test
