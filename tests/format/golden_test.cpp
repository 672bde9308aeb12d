// Conversions against the printf rules, as glibc's snprintf renders them
// (golden data made by make_golden.cpp): the same results on both platforms.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "portlog.h"

namespace {

// One line of the golden file: the conversion specification, the argument's bytes in block order,
// and the text that snprintf gave for them.
struct Golden {
  std::string spec;
  std::vector<uint8_t> value;
  std::string expected;
};

std::vector<Golden> load_golden() {
  std::vector<Golden> cases;
  FILE* f = std::fopen(PORTLOG_SOURCE_DIR "/tests/format/golden_conversions.txt", "rb");
  // A missing file gives an empty list, which the count check in the test turns into a failure
  // instead of a loop that compares nothing.
  if (f == nullptr) return cases;
  std::string all;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) all.append(chunk, n);
  std::fclose(f);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    const size_t t1 = line.find('\t');
    const size_t t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) continue;
    Golden g{line.substr(0, t1), {}, line.substr(t2 + 1)};
    // Two hex digits make one byte, so "2a000000" becomes the four bytes 2A 00 00 00.
    for (size_t i = t1 + 1; i + 1 < t2; i += 2)
      g.value.push_back(uint8_t(std::stoi(line.substr(i, 2), nullptr, 16)));
    cases.push_back(g);
  }
  return cases;
}

TEST(GoldenConversions, MatchThePrintfRules) {
  const std::vector<Golden> cases = load_golden();
  ASSERT_GE(cases.size(), 3000u);
  std::vector<char> out(PORTLOG_TEXT_CAPACITY);
  int failures = 0;
  for (const Golden& g : cases) {
    const uint32_t n =
        prvDiagTrace(g.spec.c_str(), 0, g.value.data(), uint32_t(g.value.size()), out.data(), 1);
    const std::string got(out.data(), n);
    // Every mismatch is counted but only the first 20 are printed, so a broad breakage stays
    // readable while the final check still sees them all.
    if (got != g.expected && ++failures <= 20) {
      ADD_FAILURE() << g.spec << " rendered [" << got << "], expected [" << g.expected << "]";
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
