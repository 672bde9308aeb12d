// The trace catalogues that make-sample writes, and how the tool names a bad one.
#include "trace_db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace portlog::cli {
namespace {

TEST(TraceDb, ABadCatalogueIsNamedWithItsLine) {
  std::string error;
  EXPECT_EQ(table_of_csv("1,a\n2,\"b\\q\"\n", "cat.csv", error), nullptr);
  EXPECT_EQ(error, "cat.csv:2: unknown escape \\q in the text (\\n \\r \\t \\\\ are known)");
}

TEST(TraceDb, WritesCatalogueLinesThatReadBackAsTheEntries) {
  const std::vector<TraceText> entries = {
      {0x00000001, "plain %d"},
      {0x0000ABCD, "quote \" comma , backslash \\ tab \t"},
      {0x10005236, ""},
      {0x80000000, "ends in\r\n"},
      {0xFFFFFFFF, std::string(PORTLOG_TRACE_TEXT_SIZE - 1, 'z')},
  };
  const std::string csv = format_trace_db(entries);
  // Inside the quotes a quote is doubled and a backslash or tab becomes an escape, while a comma
  // stays as it is.
  EXPECT_EQ(csv.substr(0, csv.find("0x80000000")),
            "id,text\n"
            "0x00000001,\"plain %d\"\n"
            "0x0000ABCD,\"quote \"\" comma , backslash \\\\ tab \\t\"\n"
            "0x10005236,\"\"\n");
  EXPECT_NE(csv.find("0x80000000,\"ends in\\r\\n\"\n"), std::string::npos);
  std::string error;
  portlog_table* table = table_of_csv(csv, "written.csv", error);
  ASSERT_NE(table, nullptr) << error;
  ASSERT_EQ(portlog_table_count(table), entries.size());
  // The comparison goes by index, so the table must hold the entries in the order listed above,
  // which is by rising id. The count is asserted first to keep both indexes in range.
  for (uint32_t i = 0; i < entries.size(); ++i) {
    uint32_t id, length;
    const char* text;
    ASSERT_EQ(portlog_table_entry(table, i, &id, &text, &length), 1);
    EXPECT_EQ((TraceText{id, std::string(text, length)}), entries[i]);
  }
  portlog_table_release(table);
}

}  // namespace
}  // namespace portlog::cli
