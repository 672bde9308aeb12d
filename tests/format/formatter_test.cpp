#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "encode.h"
#include "portlog.h"

namespace {

using portlog::encode::ArgBlock;
using portlog::encode::ByteVec;

using Formatter = uint32_t (*)(const char*, uint32_t, const uint8_t*, uint32_t, char*, uint32_t);

struct Rendered {
  std::string text;
  uint32_t result;
};

Rendered render(Formatter fn, const std::string& format, const ByteVec& args,
                uint32_t aligned = 1) {
  static std::vector<char> out(PORTLOG_TEXT_CAPACITY + 16);
  const uint32_t n = fn(format.c_str(), 0, args.data(), uint32_t(args.size()), out.data(), aligned);
  return {std::string(out.data(), n), n};
}

std::string common(const std::string& f, const ByteVec& a) {
  return render(prvCommonLogPrint, f, a).text;
}
std::string soc(const std::string& f, const ByteVec& a, uint32_t al = 1) {
  return render(prvSocLogPrint, f, a, al).text;
}
std::string diag(const std::string& f, const ByteVec& a, uint32_t al = 1) {
  return render(prvDiagTrace, f, a, al).text;
}

ByteVec hex(std::initializer_list<int> b) {
  ByteVec v;
  for (int x : b) v.push_back(uint8_t(x));
  return v;
}

// Conversions that behave alike in all three variants; a trailing "|%d" reads
// the sentinel 77 placed where the next value must start, so each case also
// checks how far the conversion advanced.
struct Case {
  const char* format;
  ByteVec args;
  std::string expected;
};

TEST(Formatter, ConversionsRenderByThePrintfRulesAndAdvanceByTheirValues) {
  const Case cases[] = {
      {"%d|%d", ArgBlock().u32(0xFFFFFFFF).u32(77), "-1|77"},
      {"%u|%d", ArgBlock().u32(0xFFFFFFFF).u32(77), "4294967295|77"},
      {"%ld|%d", ArgBlock().u32(0xFFFFFFFF).u32(77), "-1|77"},
      {"%lx|%d", ArgBlock().u32(0xABCDEF01).u32(77), "abcdef01|77"},
      {"%lld|%d", ArgBlock().u64(0xFFFFFFFFFFFFFFFEull).u32(77), "-2|77"},
      {"%llx|%d", ArgBlock().u64(0x123456789ABCDEFull).u32(77), "123456789abcdef|77"},
      {"%hd|%d", ArgBlock().u32(0x12348765).u32(77), "-30875|77"},
      {"%hhd %hhu|%d", ArgBlock().u32(0xFF).u32(0x1FF).u32(77), "-1 255|77"},
      {"%jd %zu %td %I64d|%d",
       ArgBlock().u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(77),
       "4294967295 4294967295 4294967295 4294967295|77"},
      {"%I32d|%d", ArgBlock().u32(0xFFFFFFFF).u32(77), "-1|77"},
      {"%f|%d", ArgBlock().f64(1.5).u32(77), "1.500000|77"},
      {"%a %A|%d", ArgBlock().f64(1.5).f64(1.5).u32(77), "1.500000 1.500000|77"},
      {"%Lf %lf|%d", ArgBlock().f64(-0.25).f64(2).u32(77), "-0.250000 2.000000|77"},
      {"%4c|%d", ArgBlock().raw("ABCD").u32(77), "ABCD|77"},
      {"%c|%d", ArgBlock().u32(0x41).u32(77), "A|77"},
      {"%2c|%-3c|%d", ArgBlock().u32(0x41).u32(0x42).u32(77), " A|B  |77"},
      {"%p %08p %#p|%d", ArgBlock().u32(0x1234).u32(0x1234).u32(0x1234).u32(77),
       "1234 00001234 0x1234|77"},
      {"%%d|%d", ArgBlock().u32(5).u32(77), "%d|77"},
      {"%5%d|%d", ArgBlock().u32(5).u32(77), "%d|77"},
      {"%b %#b %08b|%d", ArgBlock().u32(5).u32(5).u32(5).u32(77), "101 0b101 00000101|77"},
      {"%n%d|%d", ArgBlock().u32(5).u32(77), "5|77"},
      {"%*d %.*d %-*d|%d", ArgBlock().u32(5).u32(6).u32(7).u32(77), "5 6 7|77"},
      {"%5!d|%d", ArgBlock().u32(5).u32(77), "%5!d|77"},
      {"%e %G|%d", ArgBlock().f64(0.0).f64(1e-10).u32(77), "0.000000e+00 1E-10|77"},
      {"%f %+F %08.2f %-6e|", ArgBlock().f64(INFINITY).f64(-NAN).f64(-INFINITY).f64(NAN),
       "inf -NAN     -inf nan   |"},
      // Bytes beyond the block read as 0.
      {"%d", hex({0x34, 0x12}), "4660"},
      {"%lld", hex({1, 0, 0, 0, 0, 0, 0, 0x80}), "-9223372036854775807"},
      {"%d %d", hex({}), "0 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common(c.format, c.args), c.expected) << "common " << c.format;
    EXPECT_EQ(soc(c.format, c.args), c.expected) << "soc " << c.format;
    EXPECT_EQ(diag(c.format, c.args), c.expected) << "diag " << c.format;
  }
}

TEST(Formatter, EmptyFormatWritesNothing) {
  EXPECT_EQ(render(prvCommonLogPrint, "", {}).result, 0u);
  EXPECT_EQ(render(prvSocLogPrint, "", {}).result, 0u);
  EXPECT_EQ(render(prvDiagTrace, "", {}).result, 0u);
}

TEST(Formatter, CharacterZeroIsAppended) {
  EXPECT_EQ(diag("a%cb", ArgBlock().u32(0)), std::string("a\0b", 3));
}

TEST(Formatter, CommonStringsAreCountedAndPadded) {
  EXPECT_EQ(common("%s|%d", ArgBlock().counted("hello").u32(77)), "hello|77");  // 4 + 5 + 3
  EXPECT_EQ(common("[%s]|%d", ArgBlock().counted("").u32(77)), "[]|77");        // 4
  EXPECT_EQ(common("%-20.2S|%d", ArgBlock().counted(std::string_view("ab\0c", 4)).u32(77)),
            std::string("ab\0c|77", 7));
  // A length that reaches past the block appends only the bytes that are there.
  EXPECT_EQ(common("%s", ArgBlock().u32(1000).raw("xyz")), "xyz");
}

TEST(Formatter, PlainStringsAdvanceByTheAlignmentFlag) {
  struct {
    const char* text;
    uint32_t aligned_end, unaligned_end;
  } const strings[] = {{"ab", 4, 3}, {"abc", 4, 4}, {"abcd", 8, 5}};
  for (const auto& s : strings) {
    for (uint32_t aligned : {1u, 0u}) {
      const uint32_t end = aligned ? s.aligned_end : s.unaligned_end;
      ByteVec block = ArgBlock().raw(s.text).raw(std::string_view("\0\0\0\0\0\0\0\0", 8)).bytes();
      block.resize(end);
      block.insert(block.end(), {77, 0, 0, 0});
      EXPECT_EQ(soc("%s|%d", block, aligned), std::string(s.text) + "|77") << s.text << aligned;
      EXPECT_EQ(diag("%-9.1S|%d", block, aligned), std::string(s.text) + "|77")
          << s.text << aligned;
    }
  }
}

TEST(Formatter, PlainStringWithoutNulRunsToTheBlockEnd) {
  EXPECT_EQ(soc("%s|%d|%s", ArgBlock().raw("abc")), "abc|0|");
  EXPECT_EQ(diag("%s%s", ArgBlock().raw("abc"), 0), "abc");
}

TEST(Formatter, StarFormsDumpOrCopyTheirData) {
  const std::string data("\x01\xAB\xFF", 3);
  EXPECT_EQ(soc("%*s|%d", ArgBlock().soc_star(0x10, data).u32(77)),
            "dump (0x00000010/3) 01 AB FF |77");
  EXPECT_EQ(diag("%-*s|%d", ArgBlock().diag_star(0x10, data).u32(77)),
            "dump (0x00000010/3) 01 AB FF |77");
  EXPECT_EQ(soc("%*s|%d", ArgBlock().soc_star(7, "").u32(77)), "dump (0x00000007/0) |77");
  const std::string text("ab\0cd", 5);
  EXPECT_EQ(soc("%.*s|%d", ArgBlock().soc_star(0, text).u32(77)), "ab|77");
  EXPECT_EQ(diag("%.*s|%d", ArgBlock().diag_star(0, text).u32(77)), "ab|77");
  // Only the low 16 bits of the SoC length count, all 16 of them.
  EXPECT_EQ(
      soc("%.*s|%d", ArgBlock().u32(0).u32(0x10002).raw("xy").raw(std::string(2, '\0')).u32(77)),
      "xy|77");
  std::string dump300 = "dump (0x00000001/300) ";
  for (int i = 0; i < 300; ++i) dump300 += "5A ";
  EXPECT_EQ(soc("%*s|%d", ArgBlock().soc_star(1, std::string(300, 'Z')).u32(77)), dump300 + "|77");
  // With the flag clear a star form is a plain string: no value or length is read.
  EXPECT_EQ(soc("%.*s|%d", ArgBlock().text("hi", false).u32(77), 0), "hi|77");
  EXPECT_EQ(diag("%*s|%d", ArgBlock().text("hi", false).u32(77), 0), "hi|77");
  // The common variant has no star forms.
  EXPECT_EQ(common("%*s|%d", ArgBlock().counted("hi").u32(77)), "hi|77");
  // A dump shows its length but only the bytes the block holds.
  EXPECT_EQ(diag("%*s", ArgBlock().u32(1).raw(std::string("\x09\x00\x41\x42", 4))),
            "dump (0x00000001/9) 41 42 ");
}

TEST(Formatter, SocRemovesUpToTwoTrailingLineEnds) {
  static char out[PORTLOG_TEXT_CAPACITY];
  EXPECT_EQ(prvSocLogPrint("ab\r\n", 0, nullptr, 0, out, 1), 2u);
  EXPECT_EQ(std::string(out, 4), std::string("ab\0\0", 4));
  EXPECT_EQ(soc("ab\n\n\n", {}), "ab\n");
  EXPECT_EQ(render(prvSocLogPrint, "\r\n", {}).result, 0u);
  EXPECT_EQ(common("ab\r\n", {}), "ab\r\n");
  EXPECT_EQ(diag("ab\r\n", {}), "ab\r\n");
}

TEST(Formatter, TextEndingInsideASpecificationIsAppendedAsText) {
  EXPECT_EQ(soc("abc%", {}), "abc%");
  EXPECT_EQ(diag("abc%", {}), "abc%");
  EXPECT_EQ(common("abc%", {}), "abc%");
  EXPECT_EQ(diag("x%-5", ArgBlock().u32(1)), "x%-5");
  EXPECT_EQ(common("x%ll", ArgBlock().u32(1)), "x%ll");
}

// The text ends inside a specification, which then takes no value: the
// directives it completes render as in any specification, the unfinished
// rest is appended as text.
TEST(Formatter, ATextEndingInsideASpecificationRendersTheDirectivesItCompletes) {
  const Case cases[] = {
      {"load %d%%", ArgBlock().u32(50), "load 50%"},
      {"%%", {}, "%"},
      {"%d %d%%", ArgBlock().u32(7).u32(8), "7 8%"},
      {"a%5%", {}, "a%"},
      {"a%-#0%", {}, "a%"},
      {"a%%%", {}, "a%%"},
      {"a%%-5", {}, "a%-5"},
      {"a%n", {}, "a"},
      {"a%n%", {}, "a%"},
      {"a%5!%%", {}, "a%5!%"},
      // Only flags, widths and length letters before the last '%', in any order.
      {"a%z %", {}, "a%"},
      {"a%3+%", {}, "a%"},
      {"%d%.*hl- 0#%", ArgBlock().u32(9), "9%"},
      {"a%-0", {}, "a%-0"},
      {"a%z !%", {}, "a%z !%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common(c.format, c.args), c.expected) << "common " << c.format;
    EXPECT_EQ(soc(c.format, c.args), c.expected) << "soc " << c.format;
    EXPECT_EQ(diag(c.format, c.args), c.expected) << "diag " << c.format;
  }
  // An unfinished specification that fits the specification area (39
  // characters) is rendered; a longer one is appended whole.
  EXPECT_EQ(diag("x%%" + std::string(37, '-'), {}), "x%" + std::string(37, '-'));
  EXPECT_EQ(diag("x%%" + std::string(38, '-'), {}), "x%%" + std::string(38, '-'));
}

// One length modifier at most: a directive with two is malformed and copied
// as text, and its letter still takes its value (8 bytes after "ll").
TEST(Formatter, TwoLengthModifiersAreCopiedAsText) {
  const Case cases[] = {
      {"%lhd|%d", ArgBlock().u32(0xFFFF8000).u32(77), "%lhd|77"},
      {"%hld|%d", ArgBlock().u32(0xFFFF8000).u32(77), "%hld|77"},
      {"%jjd|%d", ArgBlock().u32(5).u32(77), "%jjd|77"},
      {"%Lld|%d", ArgBlock().u32(5).u32(77), "%Lld|77"},
      {"%-5hhhd|%d", ArgBlock().u32(5).u32(77), "%-5hhhd|77"},
      {"%I64ld|%d", ArgBlock().u32(5).u32(77), "%I64ld|77"},
      {"%lllx|%d", ArgBlock().u64(0x123456789).u32(77), "%lllx|77"},
      {"%Lf|%llf|%lLf|%d", ArgBlock().f64(1.5).f64(1.5).f64(1.5).u32(77),
       "1.500000|1.500000|%lLf|77"},
      // One modifier, for comparison.
      {"%hhd %lld %I64x|%d", ArgBlock().u32(0x1FF).u64(uint64_t(-3)).u32(0xAB).u32(77),
       "-1 -3 ab|77"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common(c.format, c.args), c.expected) << "common " << c.format;
    EXPECT_EQ(soc(c.format, c.args), c.expected) << "soc " << c.format;
    EXPECT_EQ(diag(c.format, c.args), c.expected) << "diag " << c.format;
  }
}

// p is rendered as x, and a and A as f, only where the letter is the
// conversion itself. After a '%' or 'n' directive it is text and stays as
// written, though it still takes its value (4 bytes for p, 8 for a and A).
TEST(Formatter, AReplacedLetterAfterAPercentOrNDirectiveStaysAsWritten) {
  const Case cases[] = {
      {"%%p|%d", ArgBlock().u32(0x1234).u32(77), "%p|77"},
      {"%5%p|%d", ArgBlock().u32(0x1234).u32(77), "%p|77"},
      {"%np|%d", ArgBlock().u32(0x1234).u32(77), "p|77"},
      {"%%a|%d", ArgBlock().f64(1.5).u32(77), "%a|77"},
      {"%%A|%d", ArgBlock().f64(1.5).u32(77), "%A|77"},
      {"%na|%d", ArgBlock().f64(1.5).u32(77), "a|77"},
      // Where it is the conversion, after a directive too.
      {"%%%p|%%%a|%d", ArgBlock().u32(0x1234).f64(1.5).u32(77), "%1234|%1.500000|77"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common(c.format, c.args), c.expected) << "common " << c.format;
    EXPECT_EQ(soc(c.format, c.args), c.expected) << "soc " << c.format;
    EXPECT_EQ(diag(c.format, c.args), c.expected) << "diag " << c.format;
  }
}

TEST(Formatter, SpecificationLongerThan39CharactersRendersNothingButConsumesItsValue) {
  const std::string long_spec = "%" + std::string(37, '0') + "5d";  // 40 characters
  EXPECT_EQ(diag(long_spec + "|%d", ArgBlock().u32(5).u32(77)), "|77");
  const std::string fits = "%" + std::string(36, '0') + "5d";  // 39 characters
  EXPECT_EQ(diag(fits + "|%d", ArgBlock().u32(5).u32(77)), "00005|77");
  const std::string long_string = "%" + std::string(38, '-') + "s";  // strings ignore it
  EXPECT_EQ(diag(long_string + "|%d", ArgBlock().text("ab").u32(77)), "ab|77");
}

TEST(Formatter, HugeWidthsAndPrecisionsKeepTheFirst127CharactersAndCostLittle) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(diag("%2147483647d", ArgBlock().u32(5)), std::string(127, ' '));
    EXPECT_EQ(diag("%-2147483647d|", ArgBlock().u32(5)), "5" + std::string(126, ' ') + "|");
    EXPECT_EQ(diag("%.2147483647d", ArgBlock().u32(5)), std::string(127, '0'));
    EXPECT_EQ(diag("%-+02147483647d", ArgBlock().u32(5)), "+5" + std::string(125, ' '));
    EXPECT_EQ(diag("%.100000000f", ArgBlock().f64(1.5)), "1.5" + std::string(124, '0'));
    EXPECT_EQ(diag("%.2147483600e", ArgBlock().f64(-1.5)), "-1.5" + std::string(123, '0'));
    EXPECT_EQ(diag("%2000000000.1000000000f", ArgBlock().f64(2)), std::string(127, ' '));
    EXPECT_EQ(diag("%#.1000000g|", ArgBlock().f64(0.1)).substr(0, 40),
              "0.10000000000000000555111512312578270211");
    EXPECT_EQ(diag("%.1000000g|", ArgBlock().f64(0.1)),
              "0.1000000000000000055511151231257827021181583404541015625|");
    // A rendering longer than 2,147,483,647 characters is a printf error: nothing.
    EXPECT_EQ(diag("[%+.2147483647d]", ArgBlock().u32(5)), "[]");
    EXPECT_EQ(diag("[%2147483648d]", ArgBlock().u32(5)), "[]");
    EXPECT_EQ(diag("[%.2147483647f]", ArgBlock().f64(1)), "[]");
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 2000);
}

// A width or precision above 2,147,483,647 is a rendering error, as in the C
// library: the conversion appends nothing, whichever directive holds it, and
// its value is still taken. Strings ignore their specification.
TEST(Formatter, AWidthOrPrecisionAbove2147483647AppendsNothing) {
  const Case cases[] = {
      {"[%2147483648d]|%d", ArgBlock().u32(5).u32(77), "[]|77"},
      {"[%.2147483648u]|%d", ArgBlock().u32(5).u32(77), "[]|77"},
      {"[%-2147483648x]|%d", ArgBlock().u32(5).u32(77), "[]|77"},
      {"[%99999999999999999999d]|%d", ArgBlock().u32(5).u32(77), "[]|77"},
      {"[%2147483648f]|%d", ArgBlock().f64(1.5).u32(77), "[]|77"},
      {"[%.2147483648e]|%d", ArgBlock().f64(1.5).u32(77), "[]|77"},
      {"[%2147483648c]|%d", ArgBlock().u32('A').u32(77), "[]|77"},
      {"[%2147483648%d]|%d", ArgBlock().u32(5).u32(77), "[]|77"},
      {"[%.2147483648n%d]|%d", ArgBlock().u32(5).u32(77), "[]|77"},
      {"[x%2147483648%", {}, "[x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common(c.format, c.args), c.expected) << "common " << c.format;
    EXPECT_EQ(soc(c.format, c.args), c.expected) << "soc " << c.format;
    EXPECT_EQ(diag(c.format, c.args), c.expected) << "diag " << c.format;
  }
  EXPECT_EQ(diag("[%2147483648s]|%d", ArgBlock().text("ab").u32(77)), "[ab]|77");
  EXPECT_EQ(common("[%.2147483648s]|%d", ArgBlock().counted("ab").u32(77)), "[ab]|77");
}

TEST(Formatter, ARenderingIsCutAt127Characters) {
  EXPECT_EQ(diag("%200d|", ArgBlock().u32(5)), std::string(127, ' ') + "|");
  EXPECT_EQ(diag("%-200x|", ArgBlock().u32(0xab)), "ab" + std::string(125, ' ') + "|");
}

TEST(Formatter, OutputStopsAtTheTextCapacity) {
  const std::string data(30000, '\x5A');
  ArgBlock block;
  for (int i = 0; i < 3; ++i) block.diag_star(i, data);
  std::vector<char> out(PORTLOG_TEXT_CAPACITY + 16, '#');
  const uint32_t n = prvDiagTrace("%*s%*s%*s", 0, block.bytes().data(),
                                  uint32_t(block.bytes().size()), out.data(), 1);
  EXPECT_EQ(n, PORTLOG_TEXT_CAPACITY);
  EXPECT_EQ(std::string(out.data() + PORTLOG_TEXT_CAPACITY, 16), std::string(16, '#'));
  EXPECT_EQ(std::string(out.data() + n - 7, 7), "5A 5A 5");
}

TEST(Formatter, OnlyTheLowByteOfTheAlignmentFlagCounts) {
  EXPECT_EQ(soc("%s|%d", ArgBlock().text("ab", false).u32(77), 0x100), "ab|77");
}

}  // namespace
