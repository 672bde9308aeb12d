// portlog_batch_columns against portlog_entry_value, record by record, over
// the four samples (damaged, in small batches, diagnostics included); the
// kind filter; too small an area or arena; and batches that are not whole
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "portlog.h"
#include "protocol_samples.h"
#include "samples.h"

namespace portlog::test {
namespace {

using encode::ByteVec;

// A batch area's records, 8-aligned.
struct Batch {
  // Kept as 64-bit words so that data() is aligned for a portlog_entry at each offset that is a
  // multiple of 8. The vector may be larger than what it holds: `written` counts the bytes of
  // records in it.
  std::vector<uint64_t> area;
  uint32_t written = 0;
  uint32_t records = 0;
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(area.data()); }
  // The offset is in bytes. A reader starts at 0 and adds each record's size to reach the next,
  // stopping after `records` of them; nothing is checked here.
  const portlog_entry& at(uint32_t offset) const {
    return *reinterpret_cast<const portlog_entry*>(bytes() + offset);
  }
};

// The sample with bytes overwritten at random, decoded by one stream in
// chunks of 700 bytes into batches of at most 4 KiB.
std::vector<Batch> decode_damaged(const Sample& s, portlog_table* table) {
  ByteVec bytes = s.make(encode::SampleOptions{});
  // The seed is fixed and the standard sets the sequence of mt19937, so a sample is damaged the
  // same way in each run and for both tests that call this.
  std::mt19937 rng(5);
  const uint8_t odd[] = {0x7E, 0x7D, 0xA5, 0xA6, 0xAD, 0x00, 0xFF};
  // Since C++17 the right side of an assignment is evaluated first, so the first draw picks the
  // value and the second its place. Places may repeat, so at most 60 bytes change.
  for (int i = 0; i < 60; ++i) bytes[rng() % bytes.size()] = odd[rng() % sizeof odd];
  portlog_stream* stream = nullptr;
  EXPECT_EQ(portlog_stream_open(s.protocol, table, &stream), PORTLOG_OK);
  std::vector<Batch> out;
  // The bound is <= so that exactly one chunk is the last, even when the size is a multiple of
  // 700. With 1400 bytes, `at` 700 is not last (1400 > 1400 is false) and `at` 1400 is, with n =
  // 0; with 1500 bytes, `at` 1400 is last with n = 100.
  for (size_t at = 0; at <= bytes.size(); at += 700) {
    const bool last = at + 700 > bytes.size();
    const uint32_t n = uint32_t(last ? bytes.size() - at : 700);
    uint32_t taken = 0;
    portlog_decode_result r{};
    // The body runs at least once, so an empty last chunk still reaches the stream with the end
    // flag. It repeats until the chunk is used up and the stream reports no more to give.
    do {
      Batch b;
      b.area.resize(PORTLOG_BATCH_MIN_SIZE / 8);
      // The area has the full minimum size each time; the size offered is what varies. It is 4096
      // until a call within this chunk reports a nonzero `needed`, and then the whole area is
      // offered to the next call.
      const uint32_t size = r.needed != 0 ? PORTLOG_BATCH_MIN_SIZE : 4096;
      EXPECT_EQ(portlog_stream_decode(stream, bytes.data() + at + taken, n - taken,
                                      last ? PORTLOG_DECODE_END : 0, b.area.data(), size, &r),
                PORTLOG_OK);
      taken += r.taken;
      b.written = r.written;
      b.records = r.records;
      // Calls that yield no record leave no batch, so the tests can size their arrays by b.records
      // without meeting an empty one.
      if (b.records != 0) out.push_back(std::move(b));
    } while (r.more || taken < n);
  }
  portlog_stream_close(stream);
  return out;
}

// The batches with the records of consecutive ones joined, up to `most`
// bytes each: areas of more than 64 records (the columns go over records
// in blocks of 64), as a reader that gives a stream the rest of one area
// call after call makes.
std::vector<Batch> joined(const std::vector<Batch>& batches, uint32_t most) {
  std::vector<Batch> out;
  for (const Batch& b : batches) {
    // out.empty() has to be tested first, as back() needs an element. A batch larger than `most`
    // is not split; it gets an area of its own.
    if (out.empty() || out.back().written + b.written > most) out.emplace_back();
    Batch& to = out.back();
    // The division is exact because record sizes are multiples of 8; with a remainder the area
    // would be short and the copy would run past it. Resizing can move the area, so data() is read
    // again after it.
    to.area.resize((to.written + b.written) / 8);
    std::memcpy(reinterpret_cast<uint8_t*>(to.area.data()) + to.written, b.bytes(), b.written);
    // Raised after the copy, which needs the old value as its destination offset.
    to.written += b.written;
    to.records += b.records;
  }
  return out;
}

// The caller owns the table and has to release it, as the fixture does in TearDown.
portlog_table* sample_table() {
  const auto entries = encode::trace_catalogue(1);
  std::vector<portlog_trace_entry> given;
  // `text` refers into `entries`, so c_str() points at the catalogue's own strings, which live
  // until the function returns. Copies in the loop would leave dangling pointers for the create
  // call.
  for (const auto& [id, text] : entries) given.push_back({id, uint32_t(text.size()), text.c_str()});
  portlog_table* table = nullptr;
  EXPECT_EQ(portlog_table_create(given.data(), uint32_t(given.size()), &table, nullptr),
            PORTLOG_OK);
  return table;
}

// Every field name of the protocol's records, each once.
std::vector<std::string> field_names(uint32_t protocol) {
  // Names stay in the order in which the kinds first bring them. That order becomes the order of
  // the columns, and so the order in which one record's texts are expected in the arena.
  std::vector<std::string> names;
  for (uint32_t kind = 1; kind < PORTLOG_ENTRY_KINDS; ++kind) {
    const portlog_field* fields = nullptr;
    uint32_t count = 0;
    if (portlog_schema(protocol, kind, &fields, &count) != PORTLOG_OK) continue;
    for (uint32_t i = 0; i < count; ++i)
      if (std::find(names.begin(), names.end(), fields[i].name) == names.end())
        names.push_back(fields[i].name);
  }
  return names;
}

// A column's arrays.
struct Arrays {
  // These vectors own the memory a portlog_column points to, so an Arrays must outlive the calls
  // that use its column.
  std::vector<uint32_t> rows, starts, lengths;
  std::vector<uint8_t> present;
  std::vector<uint64_t> numbers;
  std::vector<int64_t> lists;

  // Sizes the arrays for `capacity` rows, with three list slots a row, and fills them with 0xEE
  // patterns, so that a row the call should have written, or should have left alone, can be told
  // apart. The name is kept as a pointer, and a second call on the same Arrays may move what an
  // earlier column points to.
  portlog_column column(const char* name, uint32_t kind, uint32_t capacity) {
    rows.assign(capacity, 0xEEEEEEEE);
    starts = lengths = rows;
    present.assign(capacity, 0xEE);
    numbers.assign(capacity, 0xEEEEEEEE);
    lists.assign(3 * size_t(capacity), 0xEE);
    return {name,          kind,           0,           rows.data(), present.data(), numbers.data(),
            starts.data(), lengths.data(), lists.data()};
  }
};

class Columns : public testing::TestWithParam<Sample> {
 protected:
  void SetUp() override { table_ = sample_table(); }
  // The streams that used the table are closed by now, since decode_damaged closes its own.
  void TearDown() override { portlog_table_release(table_); }
  portlog_table* table_ = nullptr;
};

// Reads each batch twice, once as columns in a single call and once record by record through the
// schema and portlog_entry_value, and expects row r of each column to match record r.
TEST_P(Columns, EveryFieldOfEveryRecordAsTheValueAccessorReadsIt) {
  const auto names = field_names(GetParam().protocol);
  size_t records = 0;
  const std::vector<Batch> small = decode_damaged(GetParam(), table_);
  const std::vector<Batch> large = joined(small, 1 << 16);
  // Three passes: the small batches, the same records joined into areas of up to 64 KiB, and the
  // small ones again without stamps. The flag is cast so that the three pairs have one type, as an
  // initializer list requires.
  for (const auto& [flags, batches] : {std::pair{0u, &small}, std::pair{0u, &large},
                                       std::pair{uint32_t(PORTLOG_RENDER_NO_STAMPS), &small}}) {
    for (const Batch& b : *batches) {
      std::vector<Arrays> arrays(names.size());
      std::vector<portlog_column> columns;
      for (size_t c = 0; c < names.size(); ++c)
        columns.push_back(arrays[c].column(names[c].c_str(), 0, b.records));
      // Room for each column to copy as many bytes as the whole batch holds, so that space is not
      // what this test is about; `used` is compared with the exact sum at the end.
      std::vector<uint8_t> arena(names.size() * size_t(b.written));
      uint32_t used = 0;
      ASSERT_EQ(portlog_batch_columns(b.bytes(), b.written, flags, columns.data(),
                                      uint32_t(columns.size()), b.records, arena.data(),
                                      uint32_t(arena.size()), &used),
                PORTLOG_OK);
      // expected_used follows the arena's layout: record by record, and within a record in column
      // order. It grows only by the lengths of texts and hex fields that are present.
      uint32_t offset = 0, expected_used = 0;
      for (uint32_t r = 0; r < b.records; ++r) {
        const portlog_entry& e = b.at(offset);
        const portlog_field* fields = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(portlog_schema(e.protocol, e.kind, &fields, &count), PORTLOG_OK);
        for (size_t c = 0; c < names.size(); ++c) {
          SCOPED_TRACE(names[c] + " of record " + std::to_string(r) + " at " +
                       std::to_string(e.offset));
          const Arrays& a = arrays[c];
          ASSERT_EQ(columns[c].taken, b.records);
          EXPECT_EQ(a.rows[r], r);
          // The columns hold the names of all the protocol's kinds, so this record's kind may lack
          // one. `index` then ends at `count`, and the zeroed `v` states what is expected: not
          // present, number 0.
          uint32_t index = 0;
          while (index < count && names[c] != fields[index].name) ++index;
          portlog_value v{};
          if (index < count) {
            ASSERT_EQ(portlog_entry_value(&e, index, flags, &v), PORTLOG_OK);
          }
          EXPECT_EQ(a.present[r], v.present);
          const uint16_t type = index < count ? fields[index].type : 0;
          const bool bytes = type == PORTLOG_TYPE_TEXT || type == PORTLOG_TYPE_HEX;
          if (bytes && v.present != 0) {
            EXPECT_EQ(a.starts[r], expected_used);
            ASSERT_EQ(a.lengths[r], v.length);
            EXPECT_EQ(std::memcmp(arena.data() + a.starts[r], v.bytes, v.length), 0);
            // A text's number is its first eight bytes as they lie in memory. A shorter text fills
            // the first bytes and leaves the rest 0.
            uint64_t leading = 0;
            std::memcpy(&leading, v.bytes, v.length < 8 ? v.length : 8);
            EXPECT_EQ(a.numbers[r], leading);
            expected_used += v.length;
          } else {
            EXPECT_EQ(a.lengths[r], 0u);
            EXPECT_EQ(a.numbers[r], type == PORTLOG_TYPE_LIST ? v.length : v.number);
          }
          // All three slots of a row are checked, so those past the list's length, and those of
          // fields that are no list, must have been overwritten with 0 and not keep the fill.
          for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(a.lists[3 * r + k],
                      type == PORTLOG_TYPE_LIST && k < v.length ? v.list[k] : 0);
        }
        offset += e.size;
      }
      EXPECT_EQ(used, expected_used);
      records += b.records;
    }
  }
  // Keeps the test from passing on next to nothing. Each record is counted in all three passes, so
  // this asks for more than 200 different ones.
  EXPECT_GT(records, 600u);
}

TEST_P(Columns, AKindTakesItsRecordsOnly) {
  uint32_t logs = 0, others = 0, most = 0;
  std::vector<Batch> batches = decode_damaged(GetParam(), table_);
  // joined() returns a vector of its own before the loop starts, so adding to `batches` here does
  // not disturb what is being iterated.
  for (Batch& b : joined(batches, 1 << 16)) batches.push_back(std::move(b));
  for (const Batch& b : batches) {
    most = std::max(most, b.records);
    Arrays kinds, logs_of;
    portlog_column columns[] = {kinds.column("kind", 0, b.records),
                                logs_of.column("result", PORTLOG_ENTRY_LOG, b.records)};
    // Starts at 1 so that the 0 expected below must have been written by the call. Neither column
    // holds texts, which is why a null arena of size 0 is enough.
    uint32_t used = 1;
    ASSERT_EQ(
        portlog_batch_columns(b.bytes(), b.written, 0, columns, 2, b.records, nullptr, 0, &used),
        PORTLOG_OK);
    EXPECT_EQ(used, 0u);
    std::vector<uint32_t> want;
    // The unfiltered kind column has a row for each record, so its index r is the record's place
    // in the batch. The filtered column packs its rows and must give these places in `rows`.
    for (uint32_t r = 0; r < b.records; ++r)
      if (kinds.numbers[r] == PORTLOG_ENTRY_LOG) want.push_back(r);
    ASSERT_EQ(columns[1].taken, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(logs_of.rows[i], want[i]);
      EXPECT_GT(int64_t(logs_of.numbers[i]), 0);  // a log entry's result is its length
    }
    logs += columns[1].taken;
    others += b.records - columns[1].taken;
  }
  EXPECT_GT(logs, 400u);  // each record twice
  EXPECT_GT(others, 20u);
  // Shows that the joined areas do reach past a block: more than 200 records in one call are at
  // least three full blocks of 64 and a remainder.
  EXPECT_GT(most, 200u);
}

INSTANTIATE_TEST_SUITE_P(Samples, Columns, testing::ValuesIn(kSamples),
                         [](const auto& info) { return std::string(info.param.name); });

// One diag log record with a text, then a diagnostic.
struct TwoRecords {
  // The log takes 64 bytes of head and 8 for its text of 5, the diagnostic 64 and 24 for its text
  // of 21. The second record thus starts at 72, and the whole is 72 + 88 = 160 bytes.
  alignas(8) uint8_t bytes[2 * 64 + 8 + 24] = {};
  TwoRecords() {
    auto* log = reinterpret_cast<portlog_entry*>(bytes);
    log->size = 72;
    log->kind = PORTLOG_ENTRY_LOG;
    log->length = 5;
    log->protocol = PORTLOG_PROTOCOL_DIAG;
    std::memcpy(log->v.diag.tag.name, "ABCD/E", 6);
    std::memcpy(bytes + 64, "hello", 5);
    auto* d = reinterpret_cast<portlog_entry*>(bytes + 72);
    d->size = 88;
    d->kind = PORTLOG_ENTRY_DIAGNOSTIC;
    d->length = 21;
    d->protocol = PORTLOG_PROTOCOL_DIAG;
    d->code = PORTLOG_DIAG_LOST_END;
    d->v.diagnostic.reason = PORTLOG_DROP_LOST_END;
    d->v.diagnostic.value_count = 2;
    d->v.diagnostic.values[0] = 57;
    // With signed_values set below, this pattern reads as -1 and not as 4294967295, both in the
    // text and in the list column.
    d->v.diagnostic.values[1] = 0xFFFFFFFF;
    d->v.diagnostic.signed_values = 2;
    std::memcpy(bytes + 72 + 64, "msg no finish 57,-1\r\n", 21);
  }
  portlog_entry& at(uint32_t offset) { return *reinterpret_cast<portlog_entry*>(bytes + offset); }
};

TEST(ColumnsOfHandMadeRecords, ListsNamesAndFieldsARecordLacks) {
  TwoRecords t;
  Arrays values, reason, text, tag;
  portlog_column columns[] = {values.column("values", 0, 2), reason.column("reason", 0, 2),
                              text.column("text", 0, 2), tag.column("tag", 0, 2)};
  uint8_t arena[64];
  uint32_t used = 0;
  ASSERT_EQ(
      portlog_batch_columns(t.bytes, sizeof t.bytes, 0, columns, 4, 2, arena, sizeof arena, &used),
      PORTLOG_OK);
  EXPECT_EQ(values.present, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(values.numbers, (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(values.lists, (std::vector<int64_t>{0, 0, 0, 57, -1, 0}));
  EXPECT_EQ(reason.numbers, (std::vector<uint64_t>{0, PORTLOG_DROP_LOST_END}));
  // In the arena: the log's text and tag, then the diagnostic's text.
  EXPECT_EQ(used, 5u + 6u + 21u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(arena), used),
            "helloABCD/Emsg no finish 57,-1\r\n");
  // The diagnostic's text follows the log's 5 and 6 bytes and so starts at 11. A row without a
  // value has start 0, which only `present` tells from a text at the arena's beginning.
  EXPECT_EQ(text.starts, (std::vector<uint32_t>{0, 11}));
  EXPECT_EQ(tag.starts, (std::vector<uint32_t>{5, 0}));
  EXPECT_EQ(tag.lengths, (std::vector<uint32_t>{6, 0}));
  EXPECT_EQ(tag.numbers, (std::vector<uint64_t>{0x452F44434241, 0}));  // "ABCD/E"
  EXPECT_EQ(tag.present, (std::vector<uint8_t>{1, 0}));

  // A reason of 0 is null.
  t.at(72).v.diagnostic.reason = 0;
  // The arrays still hold the first call's results, among them a 1 and a reason in row 1, so this
  // also shows that a null overwrites its row with zeros.
  ASSERT_EQ(
      portlog_batch_columns(t.bytes, sizeof t.bytes, 0, columns, 4, 2, arena, sizeof arena, &used),
      PORTLOG_OK);
  EXPECT_EQ(reason.present, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(reason.numbers, (std::vector<uint64_t>{0, 0}));
}

TEST(ColumnsOfHandMadeRecords, LogsOfTwoProtocolsEachWithItsFields) {
  // diag, common, diag: each record's fields are its protocol's.
  alignas(8) uint8_t bytes[3 * 64] = {};
  const uint16_t protocols[] = {PORTLOG_PROTOCOL_DIAG, PORTLOG_PROTOCOL_COMMON,
                                PORTLOG_PROTOCOL_DIAG};
  for (uint32_t r = 0; r < 3; ++r) {
    auto* e = reinterpret_cast<portlog_entry*>(bytes + 64 * r);
    e->size = 64;
    e->kind = PORTLOG_ENTRY_LOG;
    e->protocol = protocols[r];
    // The words are 0x11, 0x22 and 0x33. The common record's 0x22 must not show up in the word12
    // column, because that field is not in its schema, whatever its head's bytes are.
    e->v.diag.word12 = 0x11 * (r + 1);
  }
  std::memcpy(reinterpret_cast<portlog_entry*>(bytes + 64)->v.common.lead, "LEADLEAD", 8);
  Arrays word12, lead;
  portlog_column columns[] = {word12.column("word12", 0, 3), lead.column("lead", 0, 3)};
  uint8_t arena[16];
  uint32_t used = 0;
  ASSERT_EQ(
      portlog_batch_columns(bytes, sizeof bytes, 0, columns, 2, 3, arena, sizeof arena, &used),
      PORTLOG_OK);
  EXPECT_EQ(word12.present, (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(word12.numbers, (std::vector<uint64_t>{0x11, 0, 0x33}));
  EXPECT_EQ(lead.present, (std::vector<uint8_t>{0, 1, 0}));
  EXPECT_EQ(lead.numbers, (std::vector<uint64_t>{0, 0x4441454C4441454C, 0}));  // "LEADLEAD"
  EXPECT_EQ(std::string(reinterpret_cast<char*>(arena), used), "LEADLEAD");
}

TEST(ColumnsOfHandMadeRecords, TooSmallAnAreaOrArenaSaysHowLarge) {
  TwoRecords t;
  Arrays text, kind;
  uint8_t arena[64];
  uint32_t used = 0;
  portlog_column columns[] = {kind.column("kind", 0, 2), text.column("text", 0, 2)};
  // Room for one row where two are due. The call still counts in full: `taken` gives the rows and
  // `used` the arena bytes to provide, 5 + 21 = 26, as the tag is not asked for.
  EXPECT_EQ(
      portlog_batch_columns(t.bytes, sizeof t.bytes, 0, columns, 2, 1, arena, sizeof arena, &used),
      PORTLOG_ERROR_SPACE);
  EXPECT_EQ(columns[0].taken, 2u);
  EXPECT_EQ(columns[1].taken, 2u);
  EXPECT_EQ(used, 26u);
  EXPECT_EQ(portlog_batch_columns(t.bytes, sizeof t.bytes, 0, columns, 2, 2, arena, 25, &used),
            PORTLOG_ERROR_SPACE);
  EXPECT_EQ(used, 26u);
  EXPECT_EQ(portlog_batch_columns(t.bytes, sizeof t.bytes, 0, columns, 2, 2, arena, 26, &used),
            PORTLOG_OK);
  // A kind's column needs room for that kind's records only.
  columns[1].kind = PORTLOG_ENTRY_DIAGNOSTIC;
  EXPECT_EQ(portlog_batch_columns(t.bytes, sizeof t.bytes, 0, columns + 1, 1, 1, arena, 21, &used),
            PORTLOG_OK);
  // `rows` names the record's place in the batch, where the diagnostic is second, although it is
  // the first row of this column.
  EXPECT_EQ(text.rows[0], 1u);
  EXPECT_EQ(used, 21u);
}

TEST(ColumnsOfHandMadeRecords, RefusesWhatIsNotWholeRecords) {
  uint8_t arena[256];
  // A value no call here would compute, so that finding it again after each refusal shows that
  // `used` was not written.
  uint32_t used = 7;
  Arrays a;
  portlog_column column = a.column("text", 0, 2);
  struct Case {
    const char* what;
    void (*damage)(TwoRecords&);
    uint32_t size;
  };
  // The figures lie just past each limit: a head is 64 bytes; 72 + 96 passes 160; the first record
  // has 72 - 64 = 8 bytes for its payload, not 9; and 100 bytes end 28 into the second head.
  const Case cases[] = {
      {"a size below the head", [](TwoRecords& t) { t.at(0).size = 56; }, 160},
      {"a size not a multiple of 8", [](TwoRecords& t) { t.at(0).size = 76; }, 160},
      {"a record passing the end", [](TwoRecords& t) { t.at(72).size = 96; }, 160},
      {"a payload longer than its record", [](TwoRecords& t) { t.at(0).length = 9; }, 160},
      {"an unknown kind", [](TwoRecords& t) { t.at(72).kind = PORTLOG_ENTRY_KINDS; }, 160},
      {"a kind its protocol lacks", [](TwoRecords& t) { t.at(0).kind = PORTLOG_ENTRY_EVENT; }, 160},
      {"an unknown protocol", [](TwoRecords& t) { t.at(72).protocol = 5; }, 160},
      {"a size that ends inside a head", [](TwoRecords&) {}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so that the damage of one does not carry over into the next.
    TwoRecords t;
    c.damage(t);
    EXPECT_EQ(portlog_batch_columns(t.bytes, c.size, 0, &column, 1, 2, arena, sizeof arena, &used),
              PORTLOG_ERROR_ARGUMENT);
    EXPECT_EQ(used, 7u);
    EXPECT_EQ(column.taken, 0u);
    // Some cases damage only the second record, yet the first row is untouched too: the whole
    // batch has to be checked before anything is written.
    EXPECT_EQ(a.rows[0], 0xEEEEEEEEu);
  }
  TwoRecords t;
  // Sound records at an address 4 past a multiple of 8, so that the alignment is the only ground
  // for refusal.
  alignas(8) uint8_t shifted[sizeof t.bytes + 8];
  std::memcpy(shifted + 4, t.bytes, sizeof t.bytes);
  EXPECT_EQ(portlog_batch_columns(shifted + 4, 160, 0, &column, 1, 2, arena, sizeof arena, &used),
            PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_batch_columns(t.bytes, 160, 2, &column, 1, 2, arena, sizeof arena, &used),
            PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_batch_columns(t.bytes, 160, 0, &column, 1, 2, arena, sizeof arena, nullptr),
            PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_batch_columns(nullptr, 160, 0, &column, 1, 2, arena, sizeof arena, &used),
            PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_batch_columns(t.bytes, 160, 0, nullptr, 1, 2, arena, sizeof arena, &used),
            PORTLOG_ERROR_ARGUMENT);
  portlog_column unnamed = column;
  unnamed.name = nullptr;
  EXPECT_EQ(portlog_batch_columns(t.bytes, 160, 0, &unnamed, 1, 2, arena, sizeof arena, &used),
            PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(used, 7u);
  // Nothing to read is no fault.
  EXPECT_EQ(portlog_batch_columns(nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, &used), PORTLOG_OK);
  // With a size of 0 even null pointers are accepted, and `used` is set to 0, unlike after a
  // refusal.
  EXPECT_EQ(used, 0u);
}

}  // namespace
}  // namespace portlog::test
