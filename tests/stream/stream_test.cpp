// Streams against the exported decoders: the same entries, field for field,
// and the same diagnostic texts, for the four samples in every split; batch
// areas down to one record; the byte ledger after every call; trace tables;
// the end of input; reset; and streams on many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "equivalence.h"
#include "library_state.h"
#include "protocol_samples.h"
#include "samples.h"

namespace portlog::test {
namespace {

using encode::ByteVec;

// Default options leave the damage in, so the samples also exercise rejects and diagnostics.
ByteVec sample_bytes(const Sample& s) {
  return s.make(encode::SampleOptions{});
}

// The samples' catalogue, as the tool loads it: in order, with the NUL.
void load_legacy_table() {
  // The exported decoders use one table for the whole process. The count is announced before the
  // items are added, and what these calls print is swallowed so it does not mix with the texts
  // under test.
  const auto entries = encode::trace_catalogue(1);
  capture_stdout([&] {
    pyInitUISTraceDB(uint32_t(entries.size()));
    for (const auto& [id, text] : entries)
      pyAddUISTraceDBItem(id, text.c_str(), uint32_t(text.size() + 1));
  });
}

// The same catalogue as a table object, handed over in reverse order.
portlog_table* make_table() {
  // The given entries point into the strings of the catalogue, which must therefore live until the
  // table is created. The lengths leave out the NUL that the exported call above counts.
  const auto entries = encode::trace_catalogue(1);
  std::vector<portlog_trace_entry> given;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    given.push_back({it->first, uint32_t(it->second.size()), it->second.c_str()});
  portlog_table* table = nullptr;
  EXPECT_EQ(portlog_table_create(given.data(), uint32_t(given.size()), &table, nullptr),
            PORTLOG_OK);
  return table;
}

// Cuts size bytes into runs of step, the last one shorter: 10 bytes in steps of 4 give 4, 4 and 2.
// The step must not be 0, or the loop would not end.
Chunks fixed(size_t size, size_t step) {
  Chunks c;
  for (size_t at = 0; at < size; at += step) c.push_back(step < size - at ? step : size - at);
  return c;
}

Chunks random_split(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Chunks c;
  for (size_t at = 0; at < size;) {
    // About a third of the chunks have 1 to 5 bytes, which often cuts inside a header or an escape
    // pair; the others have up to 900. A chunk is never empty, so the loop ends.
    size_t n = 1 + rng() % (rng() % 3 == 0 ? 5 : 900);
    if (n > size - at) n = size - at;
    c.push_back(n);
    at += n;
  }
  return c;
}

std::vector<std::pair<std::string, Chunks>> splits(size_t size) {
  // The names only serve the failure messages.
  std::vector<std::pair<std::string, Chunks>> out = {{"whole", {size}}};
  for (const size_t step : {1, 7, 100, 4096})
    out.push_back({"chunks of " + std::to_string(step), fixed(size, step)});
  out.push_back({"random split", random_split(size, 7)});
  return out;
}

// Runs each test once per protocol sample, with the same trace catalogue loaded into the exported
// decoders and into a table object, so that both sides can resolve the same identifiers.
class Streams : public LibraryTest, public testing::WithParamInterface<Sample> {
 protected:
  void SetUp() override {
    // The base set-up comes first because the catalogue is loaded into the library state it
    // prepares; TearDown goes in the opposite order.
    LibraryTest::SetUp();
    load_legacy_table();
    table_ = make_table();
  }
  void TearDown() override {
    portlog_table_release(table_);
    LibraryTest::TearDown();
  }

  // The caller closes the stream.
  portlog_stream* open() {
    portlog_stream* s = nullptr;
    EXPECT_EQ(portlog_stream_open(GetParam().protocol, table_, &s), PORTLOG_OK);
    return s;
  }

  // Empty when a fresh stream stands for a freshly initialised export over
  // these chunks, with a batch area of `batch` bytes, and its ledger holds.
  std::string equivalent(const ByteVec& bytes, const Chunks& chunks, uint32_t batch) {
    // The exported decoders keep their state between calls, so bytes left from an earlier
    // comparison would otherwise lead this one. The trace table loaded in SetUp is still needed
    // afterwards.
    capture_stdout([] { pyCommonlogInit(); });
    const auto calls = legacy_calls(GetParam().protocol, bytes, chunks, capture_stdout);
    portlog_stream* s = open();
    std::string ledger;
    // The input is not marked as ended: the exported calls know no end of input, and a truncation
    // record would have no counterpart there.
    const auto records = stream_records(s, bytes, chunks, batch, false, &ledger);
    portlog_stream_close(s);
    const std::string difference = compare(GetParam().protocol, calls, records);
    // A difference in the records is reported before a fault of the ledger.
    return difference.empty() ? ledger : difference;
  }

  portlog_table* table_ = nullptr;
};

TEST_P(Streams, SampleDecodesAsTheExportDoesInEverySplit) {
  const ByteVec bytes = sample_bytes(GetParam());
  for (const auto& [name, chunks] : splits(bytes.size()))
    EXPECT_EQ(equivalent(bytes, chunks, PORTLOG_BATCH_MIN_SIZE), "") << name;
}

TEST_P(Streams, BatchAreasDownToOneRecordLoseAndSplitNothing) {
  // 72 bytes hold one diagnostic at most; every larger record comes through
  // an area exactly as large as it needs.
  const ByteVec bytes = sample_bytes(GetParam());
  // Given whole, the input makes many records wait for room at once; in runs of 100 bytes few
  // wait, and the stream keeps going back to taking input.
  for (const uint32_t batch : {72u, 300u, 4096u}) {
    EXPECT_EQ(equivalent(bytes, {bytes.size()}, batch), "") << batch << "-byte area";
    EXPECT_EQ(equivalent(bytes, fixed(bytes.size(), 100), batch), "") << batch << "-byte area";
  }
}

TEST_P(Streams, HostileBytesDecodeAsTheExportDoes) {
  // Random bytes rich in flags, escapes and start bytes, and runs of them.
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    static const uint8_t special[] = {0x7E, 0x7D, 0xA5, 0xA6, 0xAD, 0x00, 0x01, 0x02, 0x5E, 0x5D};
    ByteVec bytes(20000);
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (rng() % 50 == 0) {
        // One position in fifty starts a run of 0 to 7 equal special bytes, such as several flags
        // in a row.
        const uint8_t b = special[rng() % sizeof special];
        for (size_t run = rng() % 8; run > 0 && i < bytes.size(); --run) bytes[i++] = b;
        // The run left i behind its last byte and the for loop adds one more. After an empty run
        // the same position is drawn again; at position 0 the unsigned index wraps and comes back
        // to 0.
        --i;
      } else {
        // A third of the remaining bytes are special ones, far more than chance would give.
        bytes[i] = rng() % 3 == 0 ? special[rng() % sizeof special] : uint8_t(rng());
      }
    }
    EXPECT_EQ(equivalent(bytes, random_split(bytes.size(), seed), 1024), "") << "seed " << seed;
  }
}

TEST_P(Streams, LedgerAccountsForEveryByteOfTheSample) {
  const ByteVec bytes = sample_bytes(GetParam());
  portlog_stream* s = open();
  std::string fault;
  const auto records =
      stream_records(s, bytes, fixed(bytes.size(), 100), PORTLOG_BATCH_MIN_SIZE, true, &fault);
  EXPECT_EQ(fault, "");
  portlog_ledger l;
  ASSERT_EQ(portlog_stream_ledger(s, &l), PORTLOG_OK);
  portlog_stream_close(s);
  EXPECT_EQ(l.fed, bytes.size());
  EXPECT_EQ(l.pending, 0u) << "the end of input settles what is pending";
  EXPECT_EQ(check_ledger(l), "");
  // The records handed over are the ledger's, and their wire bytes are the
  // decoded and rejected bytes (a kept flag never stands between two frames
  // of a clean split here).
  uint64_t counted[PORTLOG_ENTRY_KINDS] = {};
  // Diagnostics are records with a kind of their own and are counted here too.
  for (const StreamRecord& r : records) ++counted[r.head.kind];
  for (uint32_t k = 1; k < PORTLOG_ENTRY_KINDS; ++k) EXPECT_EQ(l.records[k], counted[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, Streams, testing::ValuesIn(kSamples),
                         [](const testing::TestParamInfo<Sample>& info) {
                           // These become parts of test names, so each sample needs a unique name
                           // of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// ---- Records ---------------------------------------------------------------

// One record's head and payload from a batch.
StreamRecord record_at(const uint8_t* batch, uint32_t at) {
  // The head is copied out rather than read in place, and the payload follows it directly. The
  // padding behind the payload belongs to head.size, not head.length, so a caller steps to the
  // next record by size.
  StreamRecord r;
  std::memcpy(&r.head, batch + at, sizeof r.head);
  r.payload.assign(batch + at + PORTLOG_ENTRY_HEAD_SIZE,
                   batch + at + PORTLOG_ENTRY_HEAD_SIZE + r.head.length);
  return r;
}

std::string text(const StreamRecord& r) {
  return std::string(r.payload.begin(), r.payload.end());
}

// Records are read from a batch as raw bytes, so a field that moves breaks each reader that relies
// on these offsets. The value area starts at 32 and the payload behind the head.
TEST(StreamRecords, LayoutIsTheDocumentedOne) {
  EXPECT_EQ(sizeof(portlog_entry), PORTLOG_ENTRY_HEAD_SIZE);
  EXPECT_EQ(offsetof(portlog_entry, kind), 4u);
  EXPECT_EQ(offsetof(portlog_entry, result), 8u);
  EXPECT_EQ(offsetof(portlog_entry, offset), 16u);
  EXPECT_EQ(offsetof(portlog_entry, wire_length), 24u);
  EXPECT_EQ(offsetof(portlog_entry, code), 30u);
  EXPECT_EQ(offsetof(portlog_entry, v), 32u);
  EXPECT_EQ(offsetof(portlog_soc_values, tag), 20u);
  EXPECT_EQ(offsetof(portlog_host_values, flow), 22u);
  EXPECT_EQ(offsetof(portlog_host_values, tag), 24u);
  EXPECT_EQ(offsetof(portlog_diag_values, tag), 16u);
  EXPECT_EQ(offsetof(portlog_diagnostic_values, values), 8u);
  EXPECT_EQ(offsetof(portlog_diagnostic_values, signed_values), 20u);
}

TEST(StreamRecords, EntryAndDiagnosticFieldsWithOffsetsAndPadding) {
  // Junk, a frame too long, then a valid frame whose start flag ends the long one.
  const ByteVec frame = encode::common_frame(0x1122334455667788ull, encode::source_word("ABCD"),
                                             "v=%u", encode::ArgBlock().u32(7));
  // The long frame starts at offset 2 and runs over its flag, 32767 bytes and the start flag of
  // the next frame: 32769 bytes, one over the limit of 32768.
  const ByteVec bytes = encode::concat({{1, 2, 0x7E}, ByteVec(32767, 0x41), frame});
  portlog_stream* s = nullptr;
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_COMMON, nullptr, &s), PORTLOG_OK);
  // Elements of 8 bytes give the area the alignment of the 64-bit fields in a record.
  std::vector<uint64_t> area(PORTLOG_BATCH_MIN_SIZE / 8);
  portlog_decode_result r;
  ASSERT_EQ(portlog_stream_decode(s, bytes.data(), uint32_t(bytes.size()), 0, area.data(),
                                  uint32_t(area.size() * 8), &r),
            PORTLOG_OK);
  EXPECT_EQ(r.taken, bytes.size());
  EXPECT_EQ(r.records, 2u);
  EXPECT_EQ(r.more, 0u);
  const uint8_t* batch = reinterpret_cast<const uint8_t*>(area.data());

  const StreamRecord lost = record_at(batch, 0);
  EXPECT_EQ(lost.head.kind, PORTLOG_ENTRY_DIAGNOSTIC);
  EXPECT_EQ(lost.head.code, PORTLOG_DIAG_TOO_LONG);
  EXPECT_EQ(text(lost), "msg too long, 32769\r\n");
  EXPECT_EQ(lost.head.size, 88u) << "64 + 21 text bytes, padded to 8";
  EXPECT_EQ(lost.head.offset, 2u) << "the dropped bytes start at the flag";
  EXPECT_EQ(lost.head.wire_length, 32769u) << "both flags";
  EXPECT_EQ(lost.head.v.diagnostic.reason, PORTLOG_DROP_TOO_LONG);
  EXPECT_EQ(lost.head.v.diagnostic.value_count, 1u);
  EXPECT_EQ(lost.head.v.diagnostic.values[0], 32769u);
  EXPECT_EQ(lost.head.v.diagnostic.signed_values, 0u) << "%u";
  for (uint32_t i = PORTLOG_ENTRY_HEAD_SIZE + 21; i < 88; ++i) EXPECT_EQ(batch[i], 0) << i;

  const StreamRecord log = record_at(batch, 88);
  EXPECT_EQ(log.head.kind, PORTLOG_ENTRY_LOG);
  EXPECT_EQ(log.head.protocol, PORTLOG_PROTOCOL_COMMON);
  EXPECT_EQ(log.head.result, 3);
  EXPECT_EQ(text(log), "v=7");
  EXPECT_EQ(log.head.offset, 2u + 32768u) << "the flag both share";
  EXPECT_EQ(log.head.wire_length, frame.size());
  EXPECT_EQ(log.head.written, (1u << 3) | (1u << 4) | (1u << 5));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&log.head.v.common.tag), 6), "ABCD/D");
  // The second record starts where the first ends with its padding, at 88, and written covers
  // both.
  EXPECT_EQ(r.written, 88u + log.head.size);

  // The shared flag is counted once, with the frame it closes.
  portlog_ledger l;
  portlog_stream_ledger(s, &l);
  EXPECT_EQ(l.drop_bytes[PORTLOG_DROP_JUNK], 2u);
  EXPECT_EQ(l.drop_bytes[PORTLOG_DROP_TOO_LONG], 32769u);
  // One byte less than the frame, since its start flag is already in the 32769. The three counts,
  // 2 + 32769 + (frame.size() - 1), add up to the whole input.
  EXPECT_EQ(l.decoded_bytes[PORTLOG_ENTRY_LOG], frame.size() - 1);
  EXPECT_EQ(l.pending, 0u) << "the end flag, kept, is counted with its frame";
  portlog_stream_close(s);
}

TEST(StreamRecords, ADiagnosticSaysWhichOfItsValuesAreSigned) {
  portlog_stream* s = nullptr;
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_HOST, nullptr, &s), PORTLOG_OK);
  // A host start byte and one more byte are enough to make the decoder print a length of -2.
  const uint8_t head[] = {0xAD, 0x00};
  std::vector<uint64_t> area(64);
  portlog_decode_result r;
  ASSERT_EQ(portlog_stream_decode(s, head, 2, 0, area.data(), 512, &r), PORTLOG_OK);
  const StreamRecord d = record_at(reinterpret_cast<const uint8_t*>(area.data()), 0);
  EXPECT_EQ(text(d), "rda host data len -2\r\n");
  EXPECT_EQ(d.head.v.diagnostic.value_count, 1u);
  // The value is stored as its 32-bit pattern, which for -2 is 0xFFFFFFFE. Bit 0 of signed_values
  // tells a reader to take the first value as signed.
  EXPECT_EQ(d.head.v.diagnostic.values[0], 0xFFFFFFFEu);
  EXPECT_EQ(d.head.v.diagnostic.signed_values, 1u);
  portlog_stream_close(s);
}

TEST(StreamRecords, ARecordTooLargeForTheAreaWaitsAndSaysHowLarge) {
  const ByteVec bytes = encode::concat(
      {encode::common_frame(0, 0, "first entry", {}), encode::common_frame(0, 0, "second", {})});
  portlog_stream* s = nullptr;
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_COMMON, nullptr, &s), PORTLOG_OK);
  uint64_t area[16];
  portlog_decode_result r;
  // Only 64 of the 128 bytes are offered, room for a head and no text.
  ASSERT_EQ(portlog_stream_decode(s, bytes.data(), uint32_t(bytes.size()), 0, area, 64, &r),
            PORTLOG_OK);
  EXPECT_EQ(r.taken, bytes.size());
  EXPECT_EQ(r.records, 0u);
  EXPECT_EQ(r.more, 1u);
  // 64 bytes of head and 11 of text make 75, padded to 80. The input is taken all the same, and
  // its records wait inside the stream.
  EXPECT_EQ(r.needed, 80u);
  // No new input is taken while records of the earlier input wait.
  ASSERT_EQ(portlog_stream_decode(s, bytes.data(), 1, 0, area, 80, &r), PORTLOG_OK);
  EXPECT_EQ(r.taken, 0u);
  EXPECT_EQ(r.records, 1u);
  EXPECT_EQ(r.more, 1u);
  EXPECT_EQ(r.needed, 0u) << "a record was written";
  EXPECT_EQ(text(record_at(reinterpret_cast<uint8_t*>(area), 0)), "first entry");
  // With no input and a null pointer, a call just hands over what waits.
  ASSERT_EQ(portlog_stream_decode(s, nullptr, 0, 0, area, sizeof area, &r), PORTLOG_OK);
  EXPECT_EQ(r.records, 1u);
  EXPECT_EQ(r.more, 0u);
  EXPECT_EQ(text(record_at(reinterpret_cast<uint8_t*>(area), 0)), "second");
  portlog_stream_close(s);
}

TEST(StreamRecords, BadArgumentsAreRefusedAndChangeNothing) {
  portlog_stream* s = nullptr;
  // The stream pointer must stay null after each refused open, which is checked below.
  EXPECT_EQ(portlog_stream_open(0, nullptr, &s), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_stream_open(5, nullptr, &s), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_DIAG, nullptr, nullptr), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_DIAG, nullptr, &s), PORTLOG_OK);
  uint8_t area[PORTLOG_ENTRY_HEAD_SIZE];
  const uint8_t byte = 0x7E;
  portlog_decode_result r;
  EXPECT_EQ(portlog_stream_decode(nullptr, &byte, 1, 0, area, sizeof area, &r),
            PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_stream_decode(s, &byte, 1, 0, area, sizeof area, nullptr),
            PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_stream_decode(s, &byte, 1, 0, nullptr, 64, &r), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_stream_decode(s, nullptr, 1, 0, area, sizeof area, &r), PORTLOG_ERROR_ARGUMENT);
  // 2 is a flag the call does not know.
  EXPECT_EQ(portlog_stream_decode(s, &byte, 1, 2, area, sizeof area, &r), PORTLOG_ERROR_ARGUMENT);
  // Refused calls that got a result still set it: r was never initialised by the test.
  EXPECT_EQ(r.taken, 0u);
  portlog_ledger l;
  ASSERT_EQ(portlog_stream_ledger(s, &l), PORTLOG_OK);
  // None of the refused calls counted its byte as fed.
  EXPECT_EQ(l.fed, 0u);
  // A null stream is an error for the ledger call, while close and reset below accept one and
  // return.
  EXPECT_EQ(portlog_stream_ledger(nullptr, &l), PORTLOG_ERROR_ARGUMENT);
  portlog_stream_close(s);
  portlog_stream_close(nullptr);
  portlog_stream_reset(nullptr);
}

// ---- End of input and reset ---------------------------------------------------

// All records of one decode call (with an area that takes them all).
std::vector<StreamRecord> decode(portlog_stream* s, const ByteVec& bytes, uint32_t flags = 0) {
  std::vector<uint64_t> area(PORTLOG_BATCH_MIN_SIZE / 8);
  portlog_decode_result r;
  EXPECT_EQ(portlog_stream_decode(s, bytes.data(), uint32_t(bytes.size()), flags, area.data(),
                                  uint32_t(area.size() * 8), &r),
            PORTLOG_OK);
  // A record left waiting would be missing from the returned list, so the test fails here instead
  // of on a wrong count later.
  EXPECT_EQ(r.more, 0u);
  std::vector<StreamRecord> out;
  // The step uses the record just pushed: the loop body runs first, so the list is not empty by
  // then.
  for (uint32_t at = 0; at < r.written; at += out.back().head.size)
    out.push_back(record_at(reinterpret_cast<const uint8_t*>(area.data()), at));
  return out;
}

TEST(StreamEnd, AHalfFrameAtTheEndIsDroppedWithARecordAndAKeptFlagIsSettled) {
  const ByteVec frame = encode::soc_line("a", "whole", {});
  portlog_stream* s = nullptr;
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_SOC, nullptr, &s), PORTLOG_OK);
  // The rest of a frame whose start flag was lost, in one read of 9 bytes or
  // of 1, then the end of input: the kept flag starts it.
  uint64_t truncated = 0;
  for (const size_t n : {9u, 1u}) {
    const std::string held = std::to_string(n + 1);
    portlog_ledger l;
    portlog_stream_ledger(s, &l);
    // Offset of the end flag of the frame about to be fed, counted from the start of the stream.
    // In the second round l.fed already includes the first frame and its 9 stray bytes.
    const uint64_t kept_at = l.fed + frame.size() - 1;
    // The frame's end flag is the last byte: kept, and not pending.
    ASSERT_EQ(decode(s, frame).size(), 1u);
    portlog_stream_ledger(s, &l);
    EXPECT_EQ(l.pending, 0u);
    // Leaving out the start flag makes the kept end flag stand in for it.
    const ByteVec half(frame.begin() + 1, frame.begin() + 1 + ptrdiff_t(n));
    const auto records = decode(s, half, PORTLOG_DECODE_END);
    ASSERT_EQ(records.size(), 2u) << n;
    EXPECT_EQ(text(records[0]), "rest " + held + "byte, wait next packet\r\n");
    EXPECT_EQ(records[1].head.code, PORTLOG_DIAG_TRUNCATED);
    EXPECT_EQ(text(records[1]), "end of input: " + held + " bytes of an unfinished frame\r\n");
    EXPECT_EQ(records[1].head.offset, kept_at);
    // The record covers the kept flag, so it is one byte longer than what was fed, while the
    // dropped bytes below grow by n only. The flag was already counted as decoded, and no byte is
    // counted twice.
    EXPECT_EQ(records[1].head.wire_length, n + 1);
    truncated += n;
    portlog_stream_ledger(s, &l);
    EXPECT_EQ(l.pending, 0u);
    EXPECT_EQ(l.drop_bytes[PORTLOG_DROP_TRUNCATED], truncated)
        << "the kept flag counts for the frame";
    EXPECT_EQ(check_ledger(l), "");
  }
  // The end of input alone settles a kept flag without a record.
  EXPECT_EQ(decode(s, frame).size(), 1u);
  EXPECT_EQ(decode(s, {}, PORTLOG_DECODE_END).size(), 0u);
  portlog_ledger l;
  portlog_stream_ledger(s, &l);
  // Three whole frames, and stray reads of 9 and 1 bytes.
  EXPECT_EQ(l.fed, 3 * frame.size() + 10);
  EXPECT_EQ(l.pending, 0u);
  EXPECT_EQ(check_ledger(l), "");
  portlog_stream_close(s);
}

TEST(StreamEnd, ResetDropsWhatIsPendingAndTheOffsetsGoOn) {
  const ByteVec frame = encode::diag_text_frame({}, "after reset", {});
  portlog_stream* s = nullptr;
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_DIAG, nullptr, &s), PORTLOG_OK);
  // Seven bytes without an end flag make no record, but they are pending.
  decode(s, ByteVec(frame.begin(), frame.begin() + 7));
  portlog_stream_reset(s);
  portlog_ledger l;
  portlog_stream_ledger(s, &l);
  EXPECT_EQ(l.drop_bytes[PORTLOG_DROP_RESET], 7u);
  EXPECT_EQ(l.pending, 0u);
  const auto records = decode(s, frame);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(text(records[0]), "after reset");
  // The 7 dropped bytes keep their place in the stream, so the next frame starts behind them and
  // not at 0.
  EXPECT_EQ(records[0].head.offset, 7u);
  portlog_stream_close(s);
}

// A start flag, 4 GiB and 96 bytes without a flag, two flags and the common
// sample: every count and offset past 2^32 is whole. The long frame is
// dropped as too long, with both its flags; the sample's records are those it
// gives alone, 4 GiB further on; nothing is pending at the end.
TEST(StreamCounts, CountsAndOffsetsPast4GiBAreWhole) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "4 GiB takes about 20 s under the sanitizers";
#endif
#endif
  // 2^32 + 96: a count cut to 32 bits would give 96 and look like a short frame.
  constexpr uint64_t kZeros = (uint64_t(1) << 32) + 96;
  const ByteVec sample = encode::common_sample(encode::SampleOptions{});
  // One block of 64 MiB is fed again and again: 64 times whole, then its first 96 bytes.
  const ByteVec block(64u << 20, 0x00);
  portlog_stream* s = nullptr;
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_COMMON, nullptr, &s), PORTLOG_OK);
  std::string fault;
  std::vector<StreamRecord> records;
  // Each call passes its bytes as a single chunk and adds the records to one list. Only the last
  // call may mark the end, or the long frame would be dropped early as truncated.
  const auto feed = [&](std::span<const uint8_t> bytes, bool end) {
    for (auto& r : stream_records(s, bytes, {bytes.size()}, PORTLOG_BATCH_MIN_SIZE, end, &fault))
      records.push_back(std::move(r));
  };
  const ByteVec flag = {0x7E};
  feed(flag, false);
  for (uint64_t fed = 0; fed < kZeros; fed += block.size())
    feed(std::span<const uint8_t>(block.data(),
                                  size_t(std::min<uint64_t>(block.size(), kZeros - fed))),
         false);
  // The first flag closes the long frame, and the second stands alone in front of the sample.
  feed(encode::concat({{0x7E, 0x7E}, sample}), true);
  portlog_ledger l;
  portlog_stream_ledger(s, &l);
  portlog_stream_close(s);
  ASSERT_EQ(fault, "");

  // Leaves out the lines that tell how the bytes arrived, since those depend on the chunks.
  const std::vector<StreamRecord> held = held_records(records);
  ASSERT_GE(held.size(), 2u);
  // Start flag, zeros and end flag: 4294967394 bytes.
  const uint64_t wire = 1 + kZeros + 1;
  EXPECT_EQ(held[0].head.code, PORTLOG_DIAG_TOO_LONG);
  EXPECT_EQ(held[0].head.offset, 0u);
  // The record fields have 32 bits and stop at their largest value; the text and the ledger carry
  // the full count.
  EXPECT_EQ(held[0].head.wire_length, UINT32_MAX) << "saturated";
  EXPECT_EQ(std::string(held[0].payload.begin(), held[0].payload.end()),
            "msg too long, " + std::to_string(wire) + "\r\n");
  EXPECT_EQ(held[0].head.v.diagnostic.values[0], UINT32_MAX) << "saturated";
  EXPECT_EQ(held[1].head.code, PORTLOG_DIAG_TWO_FLAGS);
  // The long frame fills offsets 0 to wire - 1, so the extra flag stands at wire and the sample
  // starts at wire + 1.
  EXPECT_EQ(held[1].head.offset, wire);

  // The sample alone, its offsets moved to where it stands.
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_COMMON, nullptr, &s), PORTLOG_OK);
  std::vector<StreamRecord> alone =
      stream_records(s, sample, {sample.size()}, PORTLOG_BATCH_MIN_SIZE, true, &fault);
  portlog_stream_close(s);
  for (auto& r : alone) r.head.offset += wire + 1;
  EXPECT_EQ(compare_held(std::vector<StreamRecord>(held.begin() + 2, held.end()), alone), "");

  EXPECT_EQ(l.fed, wire + 1 + sample.size());
  EXPECT_EQ(l.drop_bytes[PORTLOG_DROP_TOO_LONG], wire);
  EXPECT_EQ(l.drop_bytes[PORTLOG_DROP_FLAG], 1u);
  EXPECT_EQ(l.pending, 0u);
  EXPECT_EQ(check_ledger(l), "");
}

// ---- States ---------------------------------------------------------------------

// A state in the documented layout, little-endian: a 40-byte head, then the
// bytes held.
ByteVec state_bytes(uint16_t protocol, uint16_t flags, const ByteVec& held, uint64_t offset,
                    uint64_t junk, uint64_t let_go) {
  // Field positions, which the refusal test below patches by number: marker 0, protocol 4, flags
  // 6, held length 8, reserved 12, offset 16, junk 24, let_go 32, held bytes from 40.
  ByteVec out = {'P', 'L', 'S', '1'};
  const auto le = [&](uint64_t v, int n) {
    // Lowest byte first: 0x0102 in two bytes gives 02 01.
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  le(protocol, 2);
  le(flags, 2);
  le(held.size(), 4);
  le(0, 4);
  le(offset, 8);
  le(junk, 8);
  le(let_go, 8);
  out.insert(out.end(), held.begin(), held.end());
  return out;
}

ByteVec state_of(const portlog_stream* s) {
  // The call sets n to the length it wrote, and the rest of the buffer is cut off.
  ByteVec out(PORTLOG_STATE_SIZE);
  uint32_t n = 0;
  EXPECT_EQ(portlog_stream_state(s, out.data(), uint32_t(out.size()), &n), PORTLOG_OK);
  out.resize(n);
  return out;
}

// Junk, then the first 7 bytes of a frame, on a stream opened at 1000: its
// state holds those 7 bytes at 1003 (the junk went). A stream resumed from
// it counts them pending, and the rest of the frame makes the entry, at
// 1003, with all its bytes decoded.
TEST(StreamStates, AStateHoldsTheFrameUnderWayAndAResumedStreamFinishesIt) {
  const ByteVec frame = encode::diag_text_frame({}, "across two streams", {});
  const ByteVec first(frame.begin(), frame.begin() + 7), rest(frame.begin() + 7, frame.end());
  portlog_stream* s = nullptr;
  ASSERT_EQ(portlog_stream_open_at(PORTLOG_PROTOCOL_DIAG, nullptr, 1000, &s), PORTLOG_OK);
  // The three junk bytes move the frame to 1003. They are settled before the state is taken, so
  // its junk count is 0.
  decode(s, {0x00, 0x01, 0x02});
  decode(s, first);
  const ByteVec state = state_of(s);
  EXPECT_EQ(state, state_bytes(PORTLOG_PROTOCOL_DIAG, 0, first, 1003, 0, 0));
  portlog_stream_close(s);

  ASSERT_EQ(portlog_stream_resume(nullptr, state.data(), uint32_t(state.size()), &s), PORTLOG_OK);
  portlog_ledger l;
  portlog_stream_ledger(s, &l);
  // The resumed stream counts as fed only what it gets itself; the 7 bytes from the state appear
  // as pending.
  EXPECT_EQ(l.fed, 0u);
  EXPECT_EQ(l.pending, 7u);
  EXPECT_EQ(state_of(s), state) << "the state it was resumed from";
  const auto records = decode(s, rest);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(text(records[0]), "across two streams");
  EXPECT_EQ(records[0].head.offset, 1003u);
  EXPECT_EQ(records[0].head.wire_length, frame.size());
  portlog_stream_ledger(s, &l);
  EXPECT_EQ(l.fed, rest.size());
  EXPECT_EQ(l.decoded, frame.size());
  EXPECT_EQ(l.pending, 0u);
  // The 7 tells the check how many bytes came in with the state. Without it, decoded would exceed
  // fed by 7.
  EXPECT_EQ(check_ledger(l, 7), "");
  // A reset goes on counting offsets from where the stream stands.
  portlog_stream_reset(s);
  const auto again = decode(s, frame);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].head.offset, 1003u + frame.size());
  portlog_stream_close(s);
}

TEST(StreamStates, StatesAreRefusedWhileRecordsWaitOrWhenTheAreaIsShort) {
  const ByteVec bytes = encode::common_frame(0, 0, "waits", {});
  portlog_stream* s = nullptr;
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_COMMON, nullptr, &s), PORTLOG_OK);
  uint64_t area[16];
  portlog_decode_result r;
  // "waits" needs 64 + 5 bytes, padded to 72, so the 64-byte area leaves its record waiting.
  ASSERT_EQ(portlog_stream_decode(s, bytes.data(), uint32_t(bytes.size()), 0, area, 64, &r),
            PORTLOG_OK);
  ASSERT_EQ(r.more, 1u);
  uint8_t state[PORTLOG_STATE_SIZE];
  uint32_t n = 99;
  // A state has no place for records that wait, so they must be fetched first.
  EXPECT_EQ(portlog_stream_state(s, state, sizeof state, &n), PORTLOG_ERROR_ARGUMENT);
  ASSERT_EQ(portlog_stream_decode(s, nullptr, 0, 0, area, sizeof area, &r), PORTLOG_OK);
  ASSERT_EQ(r.more, 0u);
  // Its end flag is kept, counted with the frame.
  EXPECT_EQ(portlog_stream_state(s, nullptr, 0, &n), PORTLOG_ERROR_SPACE);
  // The call reports the size it needs even when it fails: 40 bytes of head and the one flag held.
  // An area of 40 is therefore one byte short.
  EXPECT_EQ(n, 41u);
  EXPECT_EQ(portlog_stream_state(s, state, 40, &n), PORTLOG_ERROR_SPACE);
  EXPECT_EQ(state_of(s),
            state_bytes(PORTLOG_PROTOCOL_COMMON, 1 | 2, {0x7E}, bytes.size() - 1, 0, 0));
  EXPECT_EQ(portlog_stream_state(nullptr, state, sizeof state, &n), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_stream_state(s, state, sizeof state, nullptr), PORTLOG_ERROR_ARGUMENT);
  // A null area is accepted only with size 0, to ask for the length; with a size it is a bad
  // argument.
  EXPECT_EQ(portlog_stream_state(s, nullptr, 8, &n), PORTLOG_ERROR_ARGUMENT);
  portlog_stream_close(s);
}

// Bytes that are no state a stream can be in open nothing.
TEST(StreamStates, BytesThatAreNoStateAreRefused) {
  const ByteVec held = {0x7E, 0x10, 0x20};
  // The state that is patched below. It is accepted at the end of the test, so each patched copy
  // fails because of its one changed byte.
  const ByteVec good = state_bytes(PORTLOG_PROTOCOL_SOC, 0, {0xA5, 0x10}, 5, 0, 0);
  // One byte more than the longest frame on the wire, starting with a proper flag, so that its
  // length alone is at fault.
  ByteVec too_long(PORTLOG_MAX_WIRE_FRAME + 1, 0x10);
  too_long[0] = 0x7E;
  const ByteVec host_head = {0xAD, 0x10, 0x00, 0x00};
  // Copies the good state and changes a single byte of it.
  const auto patched = [&](size_t at, uint8_t v) {
    ByteVec b = good;
    b[at] = v;
    return b;
  };
  const struct {
    const char* what;
    ByteVec bytes;
  } cases[] = {
      {"another marker", patched(3, '2')},
      {"an unknown protocol", patched(4, 9)},
      {"an unknown flag", patched(6, 4)},
      {"reserved not 0", patched(12, 1)},
      {"a length that is not the held bytes'", patched(8, 3)},
      {"cut short", ByteVec(good.begin(), good.end() - 1)},
      {"a head cut short", ByteVec(good.begin(), good.begin() + 39)},
      {"a kept flag that is not a flag", state_bytes(PORTLOG_PROTOCOL_COMMON, 1, {0x10}, 0, 0, 0)},
      {"a counted flag without bytes", state_bytes(PORTLOG_PROTOCOL_DIAG, 2, {}, 0, 0, 0)},
      {"junk while a frame is held", state_bytes(PORTLOG_PROTOCOL_COMMON, 0, held, 0, 5, 0)},
      {"let go without a start", state_bytes(PORTLOG_PROTOCOL_DIAG, 0, {}, 0, 0, 9)},
      {"a host stream with a flag", state_bytes(PORTLOG_PROTOCOL_HOST, 1, {0x7E}, 0, 0, 0)},
      {"more than a call leaves", state_bytes(PORTLOG_PROTOCOL_COMMON, 0, too_long, 0, 0, 0)},
      {"host junk with a head held", state_bytes(PORTLOG_PROTOCOL_HOST, 0, host_head, 0, 1, 0)},
      {"past 2^64", state_bytes(PORTLOG_PROTOCOL_COMMON, 0, held, UINT64_MAX - 2, 0, 0)},
  };
  portlog_stream* s = nullptr;
  for (const auto& c : cases)
    EXPECT_EQ(portlog_stream_resume(nullptr, c.bytes.data(), uint32_t(c.bytes.size()), &s),
              PORTLOG_ERROR_ARGUMENT)
        << c.what;
  // No refused call stored a stream.
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(portlog_stream_resume(nullptr, nullptr, 0, &s), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_stream_resume(nullptr, good.data(), uint32_t(good.size()), nullptr),
            PORTLOG_ERROR_ARGUMENT);
  // The good state survives a round trip unchanged.
  ASSERT_EQ(portlog_stream_resume(nullptr, good.data(), uint32_t(good.size()), &s), PORTLOG_OK);
  EXPECT_EQ(state_of(s), good);
  portlog_stream_close(s);
  EXPECT_EQ(portlog_stream_open_at(7, nullptr, 0, &s), PORTLOG_ERROR_ARGUMENT);
}

// ---- Trace tables ---------------------------------------------------------------

TEST(TraceTables, EntriesInAnyOrderAreSortedAndFound) {
  // The first identifier is the larger of two that straddle 2^31, so ordering them as signed
  // numbers would go wrong. Identifier 7 comes twice, once with a length that includes the
  // trailing NUL, which does not count as part of the text.
  const portlog_trace_entry entries[] = {
      {0x80000000u, 4, "high"}, {7, 6, "seven\0"}, {0x7FFFFFFFu, 3, "mid"}, {7, 5, "seven"}};
  portlog_table* t = nullptr;
  ASSERT_EQ(portlog_table_create(entries, 4, &t, nullptr), PORTLOG_OK);
  EXPECT_EQ(portlog_table_count(t), 3u) << "the same text twice counts once";
  struct {
    uint32_t id;
    const char* text;
  } const cases[] = {{7, "seven"}, {0x7FFFFFFFu, "mid"}, {0x80000000u, "high"}, {8, nullptr}};
  for (const auto& c : cases) {
    const char* text = nullptr;
    uint32_t length = 0;
    const int32_t found = portlog_table_find(t, c.id, &text, &length);
    EXPECT_EQ(found, c.text ? 1 : 0) << c.id;
    if (c.text) {
      // The length found leaves the NUL out, also for the entry given with 6 bytes.
      EXPECT_EQ(std::string(text, length), c.text);
    }
  }
  portlog_table_release(t);
}

TEST(TraceTables, FaultsNameTheLowestIdentifierAtFault) {
  // One character over the limit for a trace text.
  const std::string long_text(PORTLOG_TRACE_TEXT_SIZE + 1, 'x');
  struct {
    const char* name;
    std::vector<portlog_trace_entry> entries;
    int32_t result;
    uint32_t id;
  } const cases[] = {
      {"different texts",
       {{9, 1, "a"}, {5, 1, "b"}, {9, 1, "c"}, {5, 1, "d"}},
       PORTLOG_ERROR_DUPLICATE_ID,
       5},
      {"too long",
       {{20, uint32_t(long_text.size()), long_text.c_str()}, {30, 1, "x"}},
       PORTLOG_ERROR_TEXT_TOO_LONG,
       20},
      {"the lower of two faults",
       {{40, 1, "a"}, {40, 1, "b"}, {12, 1025, long_text.c_str()}},
       PORTLOG_ERROR_TEXT_TOO_LONG,
       12},
  };
  for (const auto& c : cases) {
    portlog_table* t = nullptr;
    uint32_t id = 0;
    EXPECT_EQ(portlog_table_create(c.entries.data(), uint32_t(c.entries.size()), &t, &id), c.result)
        << c.name;
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(t, nullptr) << c.name;
  }
  portlog_table* t = nullptr;
  // A length without a text.
  const portlog_trace_entry no_text = {1, 3, nullptr};
  EXPECT_EQ(portlog_table_create(&no_text, 1, &t, nullptr), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_table_create(nullptr, 1, &t, nullptr), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_table_create(nullptr, 0, nullptr, nullptr), PORTLOG_ERROR_ARGUMENT);
  // No entries at all is valid and gives an empty table, even with a null pointer.
  ASSERT_EQ(portlog_table_create(nullptr, 0, &t, nullptr), PORTLOG_OK);
  EXPECT_EQ(portlog_table_count(t), 0u);
  portlog_table_release(t);
}

TEST(TraceTables, AStreamKeepsItsTableAfterTheCreatorReleasesIt) {
  const std::string format = "id %u";
  const portlog_trace_entry entry = {0x1234, uint32_t(format.size()), format.c_str()};
  portlog_table* t = nullptr;
  ASSERT_EQ(portlog_table_create(&entry, 1, &t, nullptr), PORTLOG_OK);
  portlog_stream* s = nullptr;
  ASSERT_EQ(portlog_stream_open(PORTLOG_PROTOCOL_DIAG, t, &s), PORTLOG_OK);
  // The stream holds its own share of the table, so this release must not free it. The trace frame
  // decoded next still needs the text.
  portlog_table_release(t);
  encode::DiagHeader h;
  h.source = encode::source_word("TEST", 3, true);
  const auto records = decode(s, encode::diag_trace_frame(h, 0x1234, encode::ArgBlock().u32(5)));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(text(records[0]), "id 5");
  EXPECT_EQ(records[0].head.v.diag.trace_id, 0x1234u);
  portlog_stream_close(s);
}

// ---- Threads -------------------------------------------------------------------

// The records of a whole sample as one string, stamps of raw records left out.
std::string all_records(const Sample& sample, const ByteVec& bytes, portlog_table* table) {
  portlog_stream* s = nullptr;
  if (portlog_stream_open(sample.protocol, table, &s) != PORTLOG_OK) return "open failed";
  // Runs of 512 bytes with an area of 8192 mark the end of input too, so all streams of one sample
  // stop in the same state.
  const auto records = stream_records(s, bytes, fixed(bytes.size(), 512), 8192, true);
  portlog_stream_close(s);
  std::string out;
  for (StreamRecord r : records) {
    // The first 8 payload bytes of a raw record are its stamp, which differs from run to run. The
    // loop works on copies, so the records stay as they came.
    if (r.head.kind == PORTLOG_ENTRY_RAW) std::memset(r.payload.data(), 0, 8);
    // The whole head goes in as bytes, so a difference in one field is enough to make the strings
    // unequal.
    out.append(reinterpret_cast<const char*>(&r.head), sizeof r.head);
    out.append(r.payload.begin(), r.payload.end());
  }
  return out;
}

TEST(StreamThreads, SixteenStreamsOnEightThreadsDecodeAsOneDoesAlone) {
  portlog_table* table = make_table();
  std::vector<ByteVec> bytes;
  std::vector<std::string> alone;
  for (const Sample& s : kSamples) {
    bytes.push_back(sample_bytes(s));
    // Decoded one after another before a thread starts, as the reference.
    alone.push_back(all_records(s, bytes.back(), table));
  }
  // Four streams per protocol, two on each of eight threads, all at once.
  std::vector<std::string> got(16);
  // Each thread writes only its own two elements of got, which has its full size beforehand, so no
  // lock is needed.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 2; ++k) {
        // Thread t decodes streams 2t and 2t + 1: thread 3, for example, takes 6 and 7, which are
        // samples 2 and 3. All of them read the one table.
        const int i = 2 * t + k;
        got[size_t(i)] = all_records(kSamples[i % 4], bytes[size_t(i % 4)], table);
      }
    });
  // The threads use the table, the inputs and got by reference, so they must end before the
  // release and the comparison.
  for (std::thread& t : threads) t.join();
  portlog_table_release(table);
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(got[i] == alone[i % 4]) << kSamples[i % 4].name << ", stream " << i;
}

}  // namespace
}  // namespace portlog::test
