// The trace catalogue: what a CSV file yields, and how a bad one is refused.
#include "trace_db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace portlog::cli {
namespace {

struct Good {
  const char* name;
  std::string csv;
  std::vector<TraceText> want;
};

TEST(TraceDb, ReadsEntriesAndSortsThemByUnsignedId) {
  const std::string longest(kMaxTraceText, 'x');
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
       "1," + longest + "\n2,\"" + std::string(kMaxTraceText - 2, 'y') + "\\r\\n\"\n",
       {{1, longest}, {2, std::string(kMaxTraceText - 2, 'y') + "\r\n"}}},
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
    std::vector<TraceText> got;
    std::string error;
    EXPECT_TRUE(parse_trace_db(c.csv, "cat.csv", got, error)) << c.name << ": " << error;
    EXPECT_EQ(got, c.want) << c.name;
  }
}

struct Bad {
  const char* name;
  std::string csv;
  std::string error;
};

TEST(TraceDb, RefusesABadCatalogueWithItsLineAndLoadsNothing) {
  const std::string id_error = " is not a decimal or 0x-hex number of 32 bits";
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
      {"a header line that is not the first is data", "1,a\nid,text\n",
       "cat.csv:2: id \"id\"" + id_error},
      {"unknown escape", "1,\"a\\qb\"\n",
       "cat.csv:1: unknown escape \\q in the text (\\n \\r \\t \\\\ are known)"},
      {"lone backslash at the end", "1,a\\\n",
       "cat.csv:1: the text ends in a lone backslash (\\\\ for one)"},
      {"NUL byte", std::string("1,\"a\0b\"\n", 8), "cat.csv:1: the text holds a NUL byte"},
      {"text one byte too long", "1," + std::string(kMaxTraceText + 1, 'x') + "\n",
       "cat.csv:1: the text is 1024 bytes long; the table keeps at most 1023"},
      {"too long once escapes are replaced",
       "1,\"" + std::string(kMaxTraceText - 1, 'x') + "\\n\\n\"\n",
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
    std::vector<TraceText> got = {{1, "stale"}};
    std::string error;
    EXPECT_FALSE(parse_trace_db(c.csv, "cat.csv", got, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(got.empty()) << c.name;
  }
}

TEST(TraceDb, WritesCatalogueLinesThatReadBackAsTheEntries) {
  const std::vector<TraceText> entries = {
      {0x00000001, "plain %d"},
      {0x0000ABCD, "quote \" comma , backslash \\ tab \t"},
      {0x10005236, ""},
      {0x80000000, "ends in\r\n"},
      {0xFFFFFFFF, std::string(kMaxTraceText, 'z')},
  };
  const std::string csv = format_trace_db(entries);
  EXPECT_EQ(csv.substr(0, csv.find("0x80000000")),
            "id,text\n"
            "0x00000001,\"plain %d\"\n"
            "0x0000ABCD,\"quote \"\" comma , backslash \\\\ tab \\t\"\n"
            "0x10005236,\"\"\n");
  EXPECT_NE(csv.find("0x80000000,\"ends in\\r\\n\"\n"), std::string::npos);
  std::vector<TraceText> back;
  std::string error;
  ASSERT_TRUE(parse_trace_db(csv, "written.csv", back, error)) << error;
  EXPECT_EQ(back, entries);
}

}  // namespace
}  // namespace portlog::cli
