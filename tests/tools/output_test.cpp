// How entries are written: escaping onto one line, JSON strings, fields,
// option numbers, the progress bar and where make-sample puts a catalogue.
#include "output.h"

#include <gtest/gtest.h>

#include <string>

#include "args.h"
#include "progress.h"
#include "sample.h"

namespace portlog::cli {
namespace {

struct Case {
  std::string in;
  std::string want;
};

std::string escape_text(std::string_view s, bool high = false) {
  std::string out;
  Line(out).escaped(s, high);
  return out;
}

std::string json_string(std::string_view s) {
  std::string out;
  Line(out).json(s);
  return out;
}

TEST(Output, EscapeTextPutsEveryTextOnOneVisibleLine) {
  const Case cases[] = {
      {"plain text, \"quotes\" stay", "plain text, \"quotes\" stay"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"\x01\x1b\x1f\x7f", "\\x01\\x1b\\x1f\\x7f"},
      {"\x80\xc3\xa9\xff", "\x80\xc3\xa9\xff"},  // bytes above 0x7F as they stand
  };
  for (const Case& c : cases) EXPECT_EQ(escape_text(c.in), c.want) << c.in;
}

TEST(Output, JsonStringEscapesQuotesControlsAndHighBytes) {
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\\u007f\""},
      {"\x80\xc3\xa9\xff", "\"\\u0080\\u00c3\\u00a9\\u00ff\""},
      {"/ and space stay", "\"/ and space stay\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.in), c.want) << c.in;
}

// Every byte maps to one code point of its value: reading the JSON string
// back with a strict reader gives the bytes again, and the string is ASCII.
TEST(Output, JsonStringLosesNoByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  const std::string json = json_string(all);
  ASSERT_GE(json.size(), 2u);
  ASSERT_EQ(json.front(), '"');
  ASSERT_EQ(json.back(), '"');
  std::string back;
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(json[i]);
    ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << unsigned(c) << " at " << i;
    ASSERT_NE(c, '"') << "unescaped quote at " << i;
    if (c != '\\') {
      back += char(c);
      continue;
    }
    const char e = json[++i];
    if (e == 'u') {
      const unsigned long v = std::stoul(json.substr(i + 1, 4), nullptr, 16);
      ASSERT_LT(v, 256u);
      back += char(v);
      i += 4;
    } else {
      const std::string simple = "\"\\/bfnrt";
      const std::string value = "\"\\/\b\f\n\r\t";
      ASSERT_NE(simple.find(e), std::string::npos) << "escape \\" << e;
      back += value[simple.find(e)];
    }
  }
  EXPECT_EQ(back, all);
}

TEST(Output, EscapeTextForATerminalShowsHighBytesAsHex) {
  const Case cases[] = {
      {"plain \"text\"", "plain \"text\""},
      {"caf\xc3\xa9\x80\xff", "caf\\xc3\\xa9\\x80\\xff"},
      {"\x1b[31m\r\n", "\\x1b[31m\\r\\n"},
      {"\x7f\\", "\\x7f\\\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_text(c.in, true), c.want) << c.in;
}

TEST(Output, ParseNumberTakesWholeDecimalOrHexTextsWithinTheLimit) {
  struct N {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
  };
  const N cases[] = {
      {"0", 10, true, 0},
      {"65535", 0xFFFF, true, 0xFFFF},
      {"65536", 0xFFFF, false, 0},
      {"0xffff", 0xFFFF, true, 0xFFFF},
      {"0X1F", 0xFF, true, 0x1F},
      {"0x10000", 0xFFFF, false, 0},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX, true, UINT64_MAX},
      {"0x1FFFFFFFFFFFFFFFF", UINT64_MAX, false, 0},
      {"9", 5, false, 0},
      {"0x", 10, false, 0},
      {"", 10, false, 0},
      {"-1", 10, false, 0},
      {"+1", 10, false, 0},
      {" 1", 10, false, 0},
      {"1 ", 10, false, 0},
      {"0x1g", 100, false, 0},
      {"12a", 100, false, 0},
      {"010", 100, true, 10},  // decimal, not octal
  };
  for (const N& c : cases) {
    uint64_t v = 12345;
    EXPECT_EQ(parse_number(c.text, c.max, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Output, ProgressLineShowsTheShareDoneInWholePercentRoundedDown) {
  const uint64_t mib = 1u << 20;
  EXPECT_EQ(progress_line(0, 8 * mib), "[                    ]   0%  0.0/8.0 MiB");
  EXPECT_EQ(progress_line(4 * mib, 8 * mib), "[##########          ]  50%  4.0/8.0 MiB");
  EXPECT_EQ(progress_line(8 * mib - 1, 8 * mib), "[################### ]  99%  8.0/8.0 MiB");
  EXPECT_EQ(progress_line(8 * mib, 8 * mib), "[####################] 100%  8.0/8.0 MiB");
  EXPECT_EQ(progress_line(9 * mib, 8 * mib), "[####################] 100%  8.0/8.0 MiB");
  // Large inputs do not overflow the percentage.
  EXPECT_EQ(progress_line(UINT64_MAX / 3, UINT64_MAX).substr(0, 27), "[######              ]  33%");
}

TEST(Output, CatalogueGoesBesideTheCaptureWithTheExtensionCsv) {
  const Case cases[] = {
      {"samples/host.bin", "samples/host.csv"}, {"host", "host.csv"},
      {"dir.d/capture", "dir.d/capture.csv"},   {"dir.d\\capture.x.bin", "dir.d\\capture.x.csv"},
      {"out/.hidden", "out/.hidden.csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(catalogue_path(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace portlog::cli
