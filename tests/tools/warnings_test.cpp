// The warning for an input that does not look like its protocol's data.
#include "warnings.h"

#include <gtest/gtest.h>

#include <string>

namespace portlog::cli {
namespace {

TEST(Warnings, JudgeTheShareDecodedFrom64KiBAndAnyEntryBelow) {
  // The bytes E2 80 94 are a dash in UTF-8; the space behind them also ends the last hex escape.
  const std::string hint = " \xE2\x80\x94 wrong --protocol, or a catalogue missing?";
  const std::string none = "warning: no entry decoded" + hint;
  struct Case {
    uint64_t fed, decoded, entries;
    uint32_t protocol;
    // An input of 0 bytes gets no warning. From 65536 bytes on the share alone decides, so 3
    // entries do not help: 6553 * 10 = 65530 is under 65536 and warns, 6554 * 10 = 65540 does not.
    // Exactly 10%, as 5000000 of 50000000, is enough.
    std::string want;
  } cases[] = {
      {0, 0, 0, PORTLOG_PROTOCOL_HOST, ""},
      {100, 0, 0, PORTLOG_PROTOCOL_HOST, none},
      {65535, 0, 0, PORTLOG_PROTOCOL_DIAG, none},
      {65535, 8, 1, PORTLOG_PROTOCOL_DIAG, ""},  // below 64 KiB one entry is enough
      {65536, 6553, 3, PORTLOG_PROTOCOL_COMMON,
       "warning: this does not look like common data: 6553 of 65536 bytes decoded (under 10%)" +
           hint},
      {65536, 6554, 3, PORTLOG_PROTOCOL_COMMON, ""},  // 10.0006%
      {65536, 0, 0, PORTLOG_PROTOCOL_SOC,
       "warning: this does not look like soc data: 0 of 65536 bytes decoded (under 10%)" + hint},
      {50000000, 34060, 26, PORTLOG_PROTOCOL_HOST,
       "warning: this does not look like host data: 34060 of 50000000 bytes decoded (under 10%)" +
           hint},
      {50000000, 4999999, 26, PORTLOG_PROTOCOL_DIAG,
       "warning: this does not look like diag data: 4999999 of 50000000 bytes decoded (under 10%)" +
           hint},
      {50000000, 5000000, 26, PORTLOG_PROTOCOL_DIAG, ""},
  };
  for (const Case& c : cases) {
    // The braces zero the other counts, so the log records are the only entries. With 7 rejects
    // and 9 diagnostics set in each case, the 100-byte one must still report that no entry was
    // decoded.
    portlog_ledger l{};
    l.fed = c.fed;
    l.decoded = c.decoded;
    l.records[PORTLOG_ENTRY_LOG] = c.entries;
    l.records[PORTLOG_ENTRY_REJECT] = 7;  // rejects and diagnostics are no entries
    l.records[PORTLOG_ENTRY_DIAGNOSTIC] = 9;
    EXPECT_EQ(input_warning(l, c.protocol), c.want) << c.fed << " " << c.decoded;
  }
}

}  // namespace
}  // namespace portlog::cli
