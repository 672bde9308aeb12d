// Option numbers, the progress bar and where make-sample puts a catalogue.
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

TEST(Output, ParseNumberTakesWholeDecimalOrHexTextsWithinTheLimit) {
  struct N {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
  };
  // Limits are tested on both sides, up to the largest 64-bit value and one above it, where a
  // careless sum would wrap to 0. Signs, spaces, a bare "0x" and trailing characters refuse the
  // whole text.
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
    // The preset value matches no row, so a success that forgets to store its number is noticed.
    uint64_t v = 12345;
    EXPECT_EQ(parse_number(c.text, c.max, v), c.ok) << c.text;
    // Nothing is expected of v after a refusal.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Output, ProgressLineShowsTheShareDoneInWholePercentRoundedDown) {
  const uint64_t mib = 1u << 20;
  EXPECT_EQ(progress_line(0, 8 * mib), "[                    ]   0%  0.0/8.0 MiB");
  EXPECT_EQ(progress_line(4 * mib, 8 * mib), "[##########          ]  50%  4.0/8.0 MiB");
  // One byte short is 99.99 percent, shown as 99 with 19 of 20 marks, one for each full 5 percent.
  // The size is rounded normally and already reads 8.0.
  EXPECT_EQ(progress_line(8 * mib - 1, 8 * mib), "[################### ]  99%  8.0/8.0 MiB");
  EXPECT_EQ(progress_line(8 * mib, 8 * mib), "[####################] 100%  8.0/8.0 MiB");
  // More done than the total is shown as the total.
  EXPECT_EQ(progress_line(9 * mib, 8 * mib), "[####################] 100%  8.0/8.0 MiB");
  // Large inputs do not overflow the percentage.
  EXPECT_EQ(progress_line(UINT64_MAX / 3, UINT64_MAX).substr(0, 27), "[######              ]  33%");
}

TEST(Output, CatalogueGoesBesideTheCaptureWithTheExtensionCsv) {
  // Only a dot in the last path component starts an extension, with either slash as separator. A
  // leading dot belongs to the name, so ".hidden" gains ".csv".
  const Case cases[] = {
      {"samples/host.bin", "samples/host.csv"}, {"host", "host.csv"},
      {"dir.d/capture", "dir.d/capture.csv"},   {"dir.d\\capture.x.bin", "dir.d\\capture.x.csv"},
      {"out/.hidden", "out/.hidden.csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(catalogue_path(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace portlog::cli
