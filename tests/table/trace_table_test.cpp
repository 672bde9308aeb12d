/*
 * Exercises the trace table through the library's exported calls and checks it with
 * prvTraceLookup, traceTable and traceCount. The table and the count are shared state: init
 * replaces both, add appends, and pQuit in TearDown releases the table. Ids must be added in
 * ascending unsigned order, because a lower id than the last makes the library drop the table. The
 * helpers capture what the library prints, so a test can compare the messages as well.
 */
#include "table/trace_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "core/buffers.h"
#include "portlog.h"

namespace portlog {
namespace {

using test::capture_stdout;

class TraceTable : public testing::Test {
 protected:
  void SetUp() override { init(16); }
  void TearDown() override {
    capture_stdout([] { pQuit(); });
    // The count can outlive its table, as OrderIsUnsigned shows, so it is cleared here for the
    // next test.
    traceCount = 0;
  }
  static std::string init(uint32_t capacity) {
    return capture_stdout([=] { pyInitUISTraceDB(capacity); });
  }
  static std::string add(uint32_t id, const std::string& text) {
    return capture_stdout(
        [&] { pyAddUISTraceDBItem(id, text.c_str(), uint32_t(text.size() + 1)); });
  }
  static std::string found(uint32_t id) {
    const UISTraceDBItem* item = prvTraceLookup(id);
    // The stored text may include its NUL, so it is cut there; without a NUL, find gives npos and
    // the whole text stays.
    return item ? std::string(trace_text(*traceTable, *item)
                                  .substr(0, trace_text(*traceTable, *item).find('\0')))
                : "(none)";
  }
};

TEST_F(TraceTable, InitPrintsTheVersionWithoutALineEnd) {
  add(1, "one");
  EXPECT_EQ(init(4), "dll version V1.0.1");
  EXPECT_EQ(traceCount, 0u);
  EXPECT_EQ(found(1), "(none)");
}

TEST_F(TraceTable, FindsEveryEntryAndNothingElse) {
  std::mt19937 rng(7);
  std::vector<uint32_t> ids(300);
  // About half of the draws get the top bit forced, so the ids lie on both sides of 0x80000000.
  for (uint32_t& id : ids) id = rng() | (rng() & 1 ? 0x80000000u : 0);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  init(uint32_t(ids.size()));
  for (uint32_t id : ids) add(id, "t" + std::to_string(id));
  ASSERT_EQ(traceCount, ids.size());
  for (uint32_t id : ids) EXPECT_EQ(found(id), "t" + std::to_string(id));
  EXPECT_EQ(found(ids.front() - 1), "(none)");
  EXPECT_EQ(found(ids.back() + 1), "(none)");
  for (uint32_t i = 0; i < 50; ++i) {
    // Steps past neighbouring ids until it reaches a value that was not added.
    uint32_t absent = ids[i] + 1;
    while (std::binary_search(ids.begin(), ids.end(), absent)) ++absent;
    EXPECT_EQ(found(absent), "(none)") << absent;
  }
}

TEST_F(TraceTable, SmallTables) {
  EXPECT_EQ(found(0), "(none)") << "empty";
  add(42, "only");
  EXPECT_EQ(found(42), "only");
  EXPECT_EQ(found(41), "(none)");
  EXPECT_EQ(found(43), "(none)");
  add(50, "second");
  EXPECT_EQ(found(42), "only");
  EXPECT_EQ(found(50), "second");
  EXPECT_EQ(found(45), "(none)");
}

TEST_F(TraceTable, EqualIdentifiersAreKeptAndTheFirstProbeThatMatchesWins) {
  for (const char* t : {"a", "b", "c", "d"}) EXPECT_EQ(add(5, t), "");
  EXPECT_EQ(traceCount, 4u);
  // With indices 0 to 3 the first probe is (0 + 3) / 2 = 1, the entry "b".
  EXPECT_EQ(found(5), "b") << "of four candidates the lower middle is probed";
  init(8);
  for (auto [id, t] : {std::pair{3u, "a"}, {5u, "b"}, {5u, "c"}}) add(id, t);
  EXPECT_EQ(found(5), "b");
}

TEST_F(TraceTable, OrderIsUnsigned) {
  add(0x7FFFFFFF, "low");
  EXPECT_EQ(add(0x80000000, "high"), "");
  EXPECT_EQ(traceCount, 2u);
  init(8);
  add(0x80000000, "high");
  // The lower id is reported and the table is gone, but the count stays at 1, which
  // pyCommonlogInit still prints below.
  EXPECT_EQ(add(0x7FFFFFFF, "low"), "error! now id 7fffffff, old id 80000000\r\n");
  EXPECT_EQ(traceTable, nullptr);
  EXPECT_EQ(traceCount, 1u);
  EXPECT_EQ(add(0x90000000, "ignored"), "") << "adds are ignored until the table is created again";
  EXPECT_EQ(traceCount, 1u);
  EXPECT_EQ(found(0x80000000), "(none)");
  EXPECT_EQ(capture_stdout([] { pyCommonlogInit(); }), "uis trace id num 1\r\n");
}

TEST_F(TraceTable, AddsBeyondTheCapacityAreRefused) {
  init(2);
  add(1, "a");
  add(2, "b");
  EXPECT_EQ(add(3, "c"), "");
  EXPECT_EQ(traceCount, 2u);
  EXPECT_EQ(found(3), "(none)");
  init(0);
  add(1, "a");
  EXPECT_EQ(traceCount, 0u);
}

TEST_F(TraceTable, LongTextsKeepTheirFirst1024Bytes) {
  const std::string text(3000, 'x');
  add(9, text);
  const UISTraceDBItem* item = prvTraceLookup(9);
  ASSERT_NE(item, nullptr);
  // The length keeps the caller's 3000 characters plus NUL, although only 1024 bytes are stored.
  EXPECT_EQ(item->length, 3001u);
  EXPECT_EQ(trace_text(*traceTable, *item), std::string(1024, 'x'));
  // A text passed without its NUL is read only as far as its length.
  capture_stdout([] { pyAddUISTraceDBItem(10, "abcdef", 3); });
  EXPECT_EQ(trace_text(*traceTable, *prvTraceLookup(10)), "abc");
}

TEST_F(TraceTable, StorageThatCannotBeObtainedLeavesNoTable) {
  EXPECT_EQ(init(0xFFFFFFFF), "dll version V1.0.1");
  EXPECT_EQ(traceTable, nullptr);
  add(1, "a");
  EXPECT_EQ(found(1), "(none)");
}

TEST_F(TraceTable, AddWithoutATableIsIgnored) {
  capture_stdout([] { pQuit(); });
  EXPECT_EQ(add(1, "a"), "");
  EXPECT_EQ(traceCount, 0u);
}

}  // namespace
}  // namespace portlog
