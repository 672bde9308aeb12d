// The plain runs of texts: the word-at-a-time path and the block path give
// the run the byte table gives, for every byte at every place of a block and
// of a tail, for the three kinds of text.
#include "entry/plain_run.h"

#include <gtest/gtest.h>

#include <vector>

namespace portlog::entry {
namespace {

template <uint8_t plain>
size_t by_table(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n && (kPlain.table[p[i]] & plain) != 0) ++i;
  return i;
}

template <uint8_t plain>
void check_every_byte_everywhere() {
  for (size_t n : {1u, 7u, 8u, 15u, 16u, 17u, 31u, 40u}) {
    for (size_t at = 0; at < n; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::vector<uint8_t> text(n, 'x');
        text[at] = uint8_t(b);
        const size_t want = by_table<plain>(text.data(), n);
        ASSERT_EQ(plain_run_words<plain>(text.data(), n), want) << n << " " << at << " " << b;
        ASSERT_EQ(plain_run<plain>(text.data(), n), want) << n << " " << at << " " << b;
      }
    }
  }
}

TEST(PlainRun, BothPathsStopAtTheFirstByteToEscape) {
  check_every_byte_everywhere<kLine>();
  check_every_byte_everywhere<kTerminal>();
  check_every_byte_everywhere<kJson>();
}

TEST(PlainRun, WhatStandsAsItIs) {
  EXPECT_EQ(kPlain.table[uint8_t('"')], kLine | kTerminal);
  EXPECT_EQ(kPlain.table[uint8_t('\\')], 0);
  EXPECT_EQ(kPlain.table[0x7F], 0);
  EXPECT_EQ(kPlain.table[0x1F], 0);
  EXPECT_EQ(kPlain.table[0x80], kLine);
  EXPECT_EQ(kPlain.table[uint8_t(' ')], kLine | kTerminal | kJson);
}

}  // namespace
}  // namespace portlog::entry
