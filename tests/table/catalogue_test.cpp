// Trace catalogues: what a CSV text yields, and how a bad one is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "portlog.h"

namespace {

// The messages expected below spell this limit out as 1023, so they have to change along with it.
constexpr size_t kMaxText = PORTLOG_TRACE_TEXT_SIZE - 1;

using Entries = std::vector<std::pair<uint32_t, std::string>>;

// A table's entries in its order.
Entries entries_of(const portlog_table* table) {
  Entries out;
  uint32_t id, length;
  const char* text;
  // Any result but 1 ends the walk, which is how the index past the last entry is noticed. The
  // texts are copied, so the list can outlive the table.
  for (uint32_t i = 0; portlog_table_entry(table, i, &id, &text, &length) == 1; ++i)
    out.emplace_back(id, std::string(text, length));
  return out;
}

// `want` is in the table's order, not the file's.
struct Good {
  const char* name;
  std::string csv;
  Entries want;
};

// Comparing whole lists checks ids, texts, order and count at once. In the first case 0x80000000
// must come after 0x7FFFFFFF; sorted as signed numbers it would come first.
TEST(Catalogue, ReadsEntriesAndSortsThemByUnsignedId) {
  const std::string longest(kMaxText, 'x');
  // The byte-order mark has a literal of its own because a hex escape takes in every hex digit
  // that follows, here the 2 of the first id. In the longest-text case 1021 letters and two
  // escapes make exactly 1023 bytes, though the escapes take four characters in the file.
  const Good cases[] = {
      {"header, decimal and hex ids, unsigned order",
       "id,text\n0x80000000,\"high\"\n2147483647,\"low\"\n0,zero\n",
       {{0, "zero"}, {0x7FFFFFFF, "low"}, {0x80000000, "high"}}},
      {"no header, byte-order mark, CR LF, empty lines",
       "\xEF\xBB\xBF"
       "2,b\r\n\r\n\n1,a\r\n",
       {{1, "a"}, {2, "b"}}},
      {"quoted: doubled quote, comma, line break kept",
       "1,\"say \"\"hi\"\", x\"\n2,\"two\r\nlines\"\n",
       {{1, "say \"hi\", x"}, {2, "two\r\nlines"}}},
      {"escapes in quoted and unquoted texts",
       "1,\"a\\r\\n\\tb\\\\c\"\n2,d\\ne\n",
       {{1, "a\r\n\tb\\c"}, {2, "d\ne"}}},
      {"spaces around the id; the text as it stands",
       " 0X1f\t,  padded  \n",
       {{0x1F, "  padded  "}}},
      {"quoted id, empty text, no line end at the end",
       "\"5\",\"\"\n0xFFFFFFFF,x",
       {{5, ""}, {0xFFFFFFFF, "x"}}},
      {"an id twice with the same text counts once", "7,a\n3,b\n7,a\n", {{3, "b"}, {7, "a"}}},
      {"the longest text; escapes count as one byte",
       "1," + longest + "\n2,\"" + std::string(kMaxText - 2, 'y') + "\\r\\n\"\n",
       {{1, longest}, {2, std::string(kMaxText - 2, 'y') + "\r\n"}}},
      {"header only", "id,text\r\n", {}},
      {"empty file", "", {}},
      {"the header in any letter case", "ID,Text\n1,a\n", {{1, "a"}}},
      {"lines of only blanks are skipped",
       "id,text\n \t\n1,a\n   \r\n2,b\n\t",
       {{1, "a"}, {2, "b"}}},
      {"blanks before a quote and after the closing one",
       "id,text\n \"3\" , \t\"x, y\"  \n4,\"z\"\t\r\n",
       {{3, "x, y"}, {4, "z"}}},
      {"a header after blank lines is still the first record", "\n  \nid,TEXT\n1,a\n", {{1, "a"}}},
  };
  for (const Good& c : cases) {
    // Set to null for each case, so that a table left from the case before cannot pass for a new
    // one.
    portlog_table* table = nullptr;
    portlog_catalogue_error error;
    ASSERT_EQ(portlog_table_from_csv(c.csv.data(), c.csv.size(), &table, &error), PORTLOG_OK)
        << c.name << ": " << error.message;
    EXPECT_EQ(entries_of(table), c.want) << c.name;
    portlog_table_release(table);
  }
}

struct Bad {
  const char* name;
  std::string csv;
  // The whole line as a user would read it, file name and line number included; the library gives
  // the number and the message apart, and the test joins them.
  std::string error;
};

TEST(Catalogue, RefusesABadCatalogueWithItsLineAndLoadsNothing) {
  const std::string id_error = " is not a decimal or 0x-hex number of 32 bits";
  // The two inputs that hold a NUL are built with their length, 8 bytes, since a plain literal
  // would end at the NUL. Control bytes are expected back as \x00 and the like, while the byte
  // 0xff comes back as it is. For the length limit the text counts after its escapes are replaced:
  // 1022 letters and two line feeds make 1024, one too many.
  const Bad cases[] = {
      {"three fields", "1,a,b\n",
       "cat.csv:1: expected 2 fields (id,text), found 3; quote a text that holds a comma"},
      {"one field, after a header", "id,text\n1,a\n2\n",
       "cat.csv:3: expected 2 fields (id,text), found 1"},
      {"id above 32 bits", "4294967296,a\n", "cat.csv:1: id \"4294967296\"" + id_error},
      {"hex id above 32 bits", "1,a\n0x100000000,a\n", "cat.csv:2: id \"0x100000000\"" + id_error},
      {"negative id", "-1,a\n", "cat.csv:1: id \"-1\"" + id_error},
      {"empty id", ",a\n", "cat.csv:1: id \"\"" + id_error},
      {"digits and junk", "12x,a\n", "cat.csv:1: id \"12x\"" + id_error},
      {"bare 0x", "0x,a\n", "cat.csv:1: id \"0x\"" + id_error},
      {"control bytes in an id, shown", std::string("3\0\x7f\x1b\xff,a\n", 8),
       "cat.csv:1: id \"3\\x00\\x7f\\x1b\xff\"" + id_error},
      {"a header line that is not the first is data", "1,a\nid,text\n",
       "cat.csv:2: id \"id\"" + id_error},
      {"unknown escape", "1,\"a\\qb\"\n",
       "cat.csv:1: unknown escape \\q in the text (\\n \\r \\t \\\\ are known)"},
      {"unknown escape of a control byte, shown",
       "1,\"a\\\x01"
       "b\"\n",
       "cat.csv:1: unknown escape \\\\x01 in the text (\\n \\r \\t \\\\ are known)"},
      {"lone backslash at the end", "1,a\\\n",
       "cat.csv:1: the text ends in a lone backslash (\\\\ for one)"},
      {"NUL byte", std::string("1,\"a\0b\"\n", 8), "cat.csv:1: the text holds a NUL byte"},
      {"text one byte too long", "1," + std::string(kMaxText + 1, 'x') + "\n",
       "cat.csv:1: the text is 1024 bytes long; the table keeps at most 1023"},
      {"too long once escapes are replaced", "1,\"" + std::string(kMaxText - 1, 'x') + "\\n\\n\"\n",
       "cat.csv:1: the text is 1024 bytes long; the table keeps at most 1023"},
      {"unclosed quote, where it opened", "1,a\n2,\"open\nmore\n",
       "cat.csv:2: a quoted field opened here is not closed"},
      {"characters after a closing quote", "1,\"a\"b\n",
       "cat.csv:1: characters after a closing quote"},
      {"quote inside an unquoted field", "1,a\"b\n",
       "cat.csv:1: a quote inside an unquoted field (quote the whole field)"},
      {"carriage return alone", "1,a\rb\n",
       "cat.csv:1: a carriage return inside an unquoted field"},
      {"line breaks inside quotes count", "1,\"a\nb\"\n2,x,y\n",
       "cat.csv:3: expected 2 fields (id,text), found 3; quote a text that holds a comma"},
      {"an id twice with different texts", "5,a\n9,c\n0x5,b\n",
       "cat.csv:3: id 0x00000005 is on line 1 already, with another text"},
  };
  for (const Bad& c : cases) {
    portlog_table* table = nullptr;
    portlog_catalogue_error error;
    ASSERT_EQ(portlog_table_from_csv(c.csv.data(), c.csv.size(), &table, &error),
              PORTLOG_ERROR_CATALOGUE)
        << c.name;
    EXPECT_EQ("cat.csv:" + std::to_string(error.line) + ": " + error.message, c.error) << c.name;
    // The length leaves out the closing NUL, and its equality with strlen also shows that no NUL
    // from the input got into the message.
    EXPECT_EQ(error.length, std::strlen(error.message)) << c.name;
    // A refused load hands out no table, so there is nothing to release here.
    EXPECT_EQ(table, nullptr) << c.name;
  }
}

TEST(Catalogue, ArgumentsAndALongMessage) {
  portlog_table* table = nullptr;
  // A null text is refused only when a size is claimed for it; with size 0, below, it is an empty
  // catalogue and yields a table with no entries, which is released like any other. The error area
  // may be null in each case.
  EXPECT_EQ(portlog_table_from_csv(nullptr, 1, &table, nullptr), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_table_from_csv("1,a", 3, nullptr, nullptr), PORTLOG_ERROR_ARGUMENT);
  ASSERT_EQ(portlog_table_from_csv(nullptr, 0, &table, nullptr), PORTLOG_OK);
  EXPECT_EQ(portlog_table_count(table), 0u);
  portlog_table_release(table);
  // A message that echoes a long field is cut to the area, NUL-terminated.
  const std::string csv = std::string(5000, '9') + ",a\n";
  portlog_catalogue_error error;
  table = nullptr;
  ASSERT_EQ(portlog_table_from_csv(csv.data(), csv.size(), &table, &error),
            PORTLOG_ERROR_CATALOGUE);
  // The length is that of the cut message, not of the full one. The 4 taken off below are the
  // characters `id "` in front of the echoed digits; the rest of the area is all nines.
  EXPECT_EQ(error.length, sizeof error.message - 1);
  EXPECT_EQ(std::string(error.message), "id \"" + std::string(error.length - 4, '9'));
  // The text's size bounds every read: nothing past it is looked at.
  const char unterminated[] = {'7', ',', 'x', 'y'};
  // The size given is 3 of the array's 4 bytes, so a read one too far would show up as the text
  // "xy".
  ASSERT_EQ(portlog_table_from_csv(unterminated, 3, &table, nullptr), PORTLOG_OK);
  EXPECT_EQ(entries_of(table), (Entries{{7, "x"}}));
  portlog_table_release(table);
}

TEST(Catalogue, AMillionRowsLoad) {
  std::string csv = "id,text\n";
  // The ids are distinct and rise by 7 up to 6999993, well inside 32 bits, so no row merges with
  // another and the count must be exact. The doubled backslash puts an escape into the file, which
  // loading turns into a tab.
  for (uint32_t i = 0; i < 1000000; ++i)
    csv += std::to_string(i * 7u) + ",\"value %d of \\t row " + std::to_string(i) + "\"\n";
  portlog_table* table = nullptr;
  ASSERT_EQ(portlog_table_from_csv(csv.data(), csv.size(), &table, nullptr), PORTLOG_OK);
  EXPECT_EQ(portlog_table_count(table), 1000000u);
  const char* text;
  uint32_t length;
  // Looks up the last row by its id. Its text shows the escape replaced and the %d kept as plain
  // characters.
  ASSERT_EQ(portlog_table_find(table, 7u * 999999u, &text, &length), 1);
  EXPECT_EQ(std::string(text, length), "value %d of \t row 999999");
  portlog_table_release(table);
}

}  // namespace
