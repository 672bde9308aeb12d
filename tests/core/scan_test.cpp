// The byte scans: every form this processor runs gives what a byte-by-byte
// reference gives, at every length and position around the vector steps, and
// stores nothing beyond its slack.
#include "core/scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace portlog {
namespace {

size_t find_reference(const std::vector<uint8_t>& b, uint8_t value) {
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] == value) return i;
  return b.size();
}

// The body up to the first flag, unescaped byte by byte.
BodyScan scan_body_reference(const EscapeCodes& c, const std::vector<uint8_t>& src,
                             std::vector<uint8_t>& out) {
  out.clear();
  const uint32_t end = uint32_t(find_reference(src, c.flag));
  for (uint32_t i = 0; i < end; ++i) {
    if (src[i] != c.escape) {
      out.push_back(src[i]);
      continue;
    }
    const int code = i + 1 < end ? src[i + 1] : c.flag;
    if (code == c.flag_code) {
      out.push_back(c.flag);
    } else if (code == c.escape_code) {
      out.push_back(c.escape);
    } else {
      return {end, 0, uint32_t(out.size())};
    }
    ++i;
  }
  return {end, uint32_t(out.size()), uint32_t(out.size())};
}

const EscapeCodes kCodes[] = {
    {0x7E, 0x7D, 0x02, 0x01}, {0xA5, 0xA6, 0x01, 0x02}, {0x7E, 0x7D, 0x5E, 0x5D}};

TEST(Scan, TheFormsAreThePortableOneAndWhatThisProcessorHas) {
  const auto forms = scan_forms();
  ASSERT_GE(forms.size(), 1u);
  EXPECT_STREQ(forms[0].name, "portable");
  EXPECT_EQ(&scan_form(), &forms.back());
#if defined(__x86_64__)
  ASSERT_GE(forms.size(), 2u);
  EXPECT_STREQ(forms[1].name, "sse2");
#endif
}

TEST(Scan, FindGivesTheFirstMatchAtEveryLengthAndPosition) {
  for (const ScanForm& form : scan_forms()) {
    for (size_t n = 0; n <= 160; ++n) {
      // The byte at each position alone, then with a second one after it; and
      // nowhere. The buffer holds exactly n bytes, so a read past them is seen
      // by the sanitizers.
      for (size_t at = 0; at <= n; ++at) {
        std::vector<uint8_t> b(n, 0x41);
        if (at < n) b[at] = 0x7E;
        if (at + 7 < n) b[at + 7] = 0x7E;
        EXPECT_EQ(form.find(b.data(), n, 0x7E), find_reference(b, 0x7E))
            << form.name << ", " << n << " bytes, at " << at;
      }
    }
  }
}

// A body scan gives the flag's index, and for a body that fits its room the
// bytes unescaped, or where an invalid escape stopped the copy; it stores
// nothing past the room's slack.
TEST(Scan, ABodyScanFindsTheEndAndUnescapesTheBodyOnTheWay) {
  std::mt19937 rng(25);
  for (const ScanForm& form : scan_forms()) {
    for (const EscapeCodes& c : kCodes) {
      const uint8_t bytes[] = {c.escape, c.flag_code, c.escape_code, c.flag, 0x00, 0x41, 0xFF};
      for (size_t n = 0; n <= 140; ++n) {
        for (int round = 0; round < 16; ++round) {
          std::vector<uint8_t> src(n);
          // Flags now and then, or never; escapes mostly with a code of
          // theirs, unless the round leaves invalid ones where they fall.
          const bool flags = round % 4 != 0;
          for (uint8_t& b : src) {
            b = rng() % 6 == 0 ? bytes[rng() % sizeof bytes] : 0x41;
            if (!flags && b == c.flag) b = 0x42;
          }
          if (round % 3 != 0)
            for (size_t i = 0; i + 1 < n; ++i)
              if (src[i] == c.escape) src[++i] = rng() % 2 ? c.flag_code : c.escape_code;
          const uint32_t room = round % 5 == 0 ? uint32_t(rng() % 48) : 32766;
          std::vector<uint8_t> want;
          const BodyScan r = scan_body_reference(c, src, want);
          // The room and its slack, then canaries that no form may touch.
          std::vector<uint8_t> dst(room + kScanSlack + 16, 0xEE);
          const BodyScan got = form.scan_body(c, src.data(), uint32_t(n), dst.data(), room);
          const std::string where = std::string(form.name) + ", " + std::to_string(n) +
                                    " bytes, room " + std::to_string(room) + ", round " +
                                    std::to_string(round);
          ASSERT_EQ(got.end, r.end) << where;
          for (size_t k = room + kScanSlack; k < dst.size(); ++k)
            ASSERT_EQ(dst[k], 0xEE) << where << ": stored past the slack at " << k;
          if (r.end == n || r.end > room) continue;  // only the end counts
          ASSERT_EQ(got.length, r.length) << where;
          ASSERT_EQ(got.written, r.written) << where;
          EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + r.written),
                    std::vector<uint8_t>(want.begin(), want.begin() + r.written))
              << where;
        }
      }
    }
  }
}

TEST(Scan, AnEscapeJustBeforeTheFlagIsInvalidAtEveryLength) {
  const EscapeCodes& c = kCodes[0];
  for (const ScanForm& form : scan_forms()) {
    for (size_t n = 2; n <= 100; ++n) {
      std::vector<uint8_t> src(n, 0x41);
      src[n - 2] = c.escape;
      src[n - 1] = c.flag;
      std::vector<uint8_t> dst(n + kScanSlack);
      const BodyScan got = form.scan_body(c, src.data(), uint32_t(n), dst.data(), uint32_t(n));
      EXPECT_EQ(got.end, n - 1) << form.name << ", " << n;
      EXPECT_EQ(got.length, 0u) << form.name << ", " << n;
      EXPECT_EQ(got.written, n - 2) << form.name << ", " << n;
    }
  }
}

}  // namespace
}  // namespace portlog
