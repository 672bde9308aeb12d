#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "portlog.h"

// The SDK's decoder, built into this program only: what the library writes
// must decode with nothing but the 5 header bytes and the known length.
#include "zip_support.h"

namespace {

using portlog::zip_test::ByteVec;
using portlog::zip_test::log_text;
using portlog::zip_test::Noise;

constexpr uint8_t kUntouched = 0xEE;
constexpr size_t kGuard = 16;  // bytes past the output area that must stay untouched

ByteVec zeros(size_t n) {
  return ByteVec(n, 0);
}

// A short random start, then runs copied from anywhere before them with a
// random byte between runs: matches at every distance up to the whole block.
ByteVec far_copies(size_t n) {
  Noise noise;
  ByteVec v = noise.bytes(4096);
  v.reserve(n);
  while (v.size() < n) {
    const size_t from = noise.next() % v.size();
    const size_t len = 64 + noise.next() % 4032;
    for (size_t i = 0; i < len && v.size() < n; ++i) v.push_back(v[from + i]);
    if (v.size() < n) v.push_back(uint8_t(noise.next()));
  }
  return v;
}

struct Zipped {
  int32_t result;
  ByteVec out;  // the output area followed by kGuard guard bytes
};

Zipped zip(const ByteVec& in) {
  Zipped z{0, ByteVec(in.size() + PORTLOG_ZIP_HEADER_SIZE + kGuard, kUntouched)};
  z.result = pyZipData(in.data(), uint32_t(in.size()), z.out.data());
  return z;
}

bool guard_untouched(const Zipped& z) {
  for (size_t i = z.out.size() - kGuard; i < z.out.size(); ++i) {
    if (z.out[i] != kUntouched) return false;
  }
  return true;
}

uint32_t recorded_dictionary(const Zipped& z) {
  return portlog::zip_test::recorded_dictionary(z.out.data());
}

// Decodes a compressed block of `length` bytes; fails the test unless the
// whole stream decodes to exactly `length` bytes.
ByteVec unzip(const uint8_t* packed, size_t packedLength, size_t length) {
  ByteVec plain(length);
  const portlog::zip_test::Unzipped u = portlog::zip_test::unzip_into(packed, packedLength, plain);
  EXPECT_EQ(u.res, SZ_OK);
  EXPECT_EQ(u.status, LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK);
  EXPECT_EQ(u.plain_length, length);
  EXPECT_EQ(u.stream_length, packedLength - PORTLOG_ZIP_HEADER_SIZE);  // every stream byte used
  plain.resize(u.plain_length);
  return plain;
}

struct RoundTrip {
  const char* name;
  ByteVec block;
  uint32_t dictionary;  // what the header records
};

TEST(ZipData, CompressedBlocksDecodeToTheInputAndRecordTheDictionaryByTheRule) {
  const RoundTrip cases[] = {
      {"tiny, zeros", zeros(16), 4096},
      {"100 zeros", zeros(100), 4096},
      {"4 KiB of text", log_text(4096), 4096},
      {"4,097 bytes", log_text(4097), 6144},
      {"5,000 bytes", log_text(5000), 6144},
      {"6,144 bytes", log_text(6144), 6144},
      {"6,145 bytes", log_text(6145), 8192},
      {"64 KiB of text", log_text(65536), 65536},
      {"4 MiB and a byte", far_copies(4194305), 5242880},
      {"4 MiB of zeros", zeros(4194304), 4194304},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    const Zipped z = zip(c.block);
    ASSERT_GT(z.result, int32_t(PORTLOG_ZIP_HEADER_SIZE));
    EXPECT_LE(uint64_t(z.result), PORTLOG_ZIP_OUTPUT_SIZE(c.block.size()));
    EXPECT_LT(uint64_t(z.result), c.block.size());  // these all compress well
    EXPECT_TRUE(guard_untouched(z));
    EXPECT_EQ(z.out[0], 0x66);
    EXPECT_EQ(recorded_dictionary(z), c.dictionary);
    EXPECT_TRUE(unzip(z.out.data(), size_t(z.result), c.block.size()) == c.block);
  }
}

TEST(ZipData, FourKibOfZerosStartWithTheStandardHeader) {
  const Zipped z = zip(zeros(4096));
  ASSERT_GT(z.result, 5);
  EXPECT_LT(z.result, 64);
  EXPECT_EQ(ByteVec(z.out.begin(), z.out.begin() + 5), (ByteVec{0x66, 0x00, 0x10, 0x00, 0x00}));
}

TEST(ZipData, BlocksThatDoNotShrinkAreHandedBackUnchanged) {
  Noise noise;
  const ByteVec cases[] = {{'A'}, noise.bytes(5), noise.bytes(4096), noise.bytes(65536)};
  for (const ByteVec& block : cases) {
    SCOPED_TRACE(block.size());
    const Zipped z = zip(block);
    EXPECT_EQ(z.result, 0);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), z.out.begin()));
    EXPECT_TRUE(guard_untouched(z));
  }
}

TEST(ZipData, AnEmptyBlockGivesZeroAndWritesNothing) {
  const ByteVec block = {1, 2, 3};
  ByteVec out(PORTLOG_ZIP_HEADER_SIZE + kGuard, kUntouched);
  EXPECT_EQ(pyZipData(block.data(), 0, out.data()), 0);
  EXPECT_EQ(pyZipData(nullptr, 0, out.data()), 0);
  EXPECT_EQ(out, ByteVec(out.size(), kUntouched));
}

TEST(ZipData, BlocksOverTheLimitAreHandedBackUnchanged) {
  // Uninitialised apart from a few marks, so that only the copy touches the
  // pages: a gigabyte of zeros would compress, and take minutes.
  const size_t n = size_t(PORTLOG_ZIP_MAX_BLOCK) + 1;
  const std::unique_ptr<uint8_t[]> in(new uint8_t[n]);
  const std::unique_ptr<uint8_t[]> out(new uint8_t[n + PORTLOG_ZIP_HEADER_SIZE]);
  const size_t marks[] = {0, 1, n / 2, n - 2, n - 1};
  for (size_t at : marks) {
    in[at] = uint8_t(0x5A ^ at);
    out[at] = uint8_t(~in[at]);
  }
  EXPECT_EQ(pyZipData(in.get(), uint32_t(n), out.get()), 0);
  for (size_t at : marks) EXPECT_EQ(out[at], in[at]) << at;
}

}  // namespace
