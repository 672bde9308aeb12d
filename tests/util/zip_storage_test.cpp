// The compression's working storage, watched through an allocator that
// counts: its peak stays under the header's bound, the encoder's window stays
// within its limit however long the block, and every block is given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "portlog.h"
#include "util/zip.h"
#include "zip_support.h"

namespace portlog {
namespace {

using zip_test::ByteVec;
using zip_test::log_text;
using zip_test::Noise;

// An ISzAlloc that counts the bytes it has out and refuses any request that
// would take them past `limit`. Each block carries its size in front.
struct CountingHeap {
  ISzAlloc alloc = {&CountingHeap::take, &CountingHeap::give};  // first: the SDK passes &alloc
  size_t limit = SIZE_MAX;
  size_t live = 0;
  size_t peak = 0;
  uint32_t refused = 0;

  static constexpr size_t kFront = 16;  // keeps the block's alignment
  static void* take(void* p, size_t size) {
    auto& h = *static_cast<CountingHeap*>(p);
    if (size == 0) return nullptr;
    if (size > h.limit - h.live) {
      ++h.refused;
      return nullptr;
    }
    auto* front = static_cast<uint8_t*>(std::malloc(kFront + size));
    if (front == nullptr) return nullptr;
    std::memcpy(front, &size, sizeof size);
    h.live += size;
    if (h.live > h.peak) h.peak = h.live;
    return front + kFront;
  }
  static void give(void* p, void* block) {
    auto& h = *static_cast<CountingHeap*>(p);
    if (block == nullptr) return;
    uint8_t* front = static_cast<uint8_t*>(block) - kFront;
    size_t size;
    std::memcpy(&size, front, sizeof size);
    h.live -= size;
    std::free(front);
  }
};

// Decodes a compressed block with the dictionary size the header records
// (`dictionary` 0) or `dictionary` in its place: SZ_OK and the block in
// `plain`, or the decoder's error.
SRes unzip(const ByteVec& packed, uint32_t dictionary, ByteVec& plain) {
  const zip_test::Unzipped u =
      zip_test::unzip_into(packed.data(), packed.size(), plain, dictionary);
  if (u.res == SZ_OK &&
      (u.status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK || u.plain_length != plain.size() ||
       u.stream_length != packed.size() - PORTLOG_ZIP_HEADER_SIZE))
    return SZ_ERROR_DATA;
  return u.res;
}

struct Zipped {
  int32_t result;
  ByteVec packed;  // the output area, cut to the result when it is positive
};

Zipped zip(const ByteVec& block, CountingHeap& h) {
  Zipped z{0, ByteVec(size_t(PORTLOG_ZIP_OUTPUT_SIZE(block.size())))};
  z.result = zip_block(block.data(), uint32_t(block.size()), z.packed.data(), &h.alloc);
  if (z.result > 0) z.packed.resize(size_t(z.result));
  return z;
}

TEST(ZipStorage, ABlockLongerThanTheWindowIsEncodedWithinItUnderTheBound) {
  // A run of noise, a window's length of zeros (the header's 64 MiB), the
  // same run again: an encoder whose window reached further would copy the
  // second run from the first, and a decoder that keeps no more than the
  // window would refuse that copy.
  constexpr uint32_t kWindow = 64u << 20;
  const ByteVec run = Noise().bytes(65536);
  ByteVec block = run;
  block.resize(run.size() + kWindow);
  block.insert(block.end(), run.begin(), run.end());

  CountingHeap h;
  const Zipped z = zip(block, h);
  ASSERT_GT(z.result, int32_t(PORTLOG_ZIP_HEADER_SIZE));
  EXPECT_EQ(zip_test::recorded_dictionary(z.packed.data()),
            65u << 20);  // the length rounded up to a whole MiB
  EXPECT_LE(h.peak, size_t(PORTLOG_ZIP_MAX_WORKING_STORAGE));
  EXPECT_EQ(h.live, 0u);

  ByteVec plain(block.size());
  EXPECT_EQ(unzip(z.packed, 0, plain), SZ_OK);
  EXPECT_TRUE(plain == block);
  std::fill(plain.begin(), plain.end(), uint8_t(0xEE));
  EXPECT_EQ(unzip(z.packed, kWindow, plain), SZ_OK);
  EXPECT_TRUE(plain == block);
}

TEST(ZipStorage, StorageIsGivenBackAndItsRefusalHandsTheBlockBack) {
  struct Case {
    const char* name;
    ByteVec block;
    size_t limit;
    int32_t result;  // -1: compressed (more than the header)
  };
  const Case cases[] = {
      {"one byte", {'A'}, SIZE_MAX, 0},
      {"4 KiB of noise", Noise().bytes(4096), SIZE_MAX, 0},
      {"64 KiB of log lines", log_text(65536), SIZE_MAX, -1},
      {"1 MiB of log lines", log_text(1 << 20), SIZE_MAX, -1},
      {"no storage at all", log_text(65536), 0, 0},
      {"storage enough for a 4 KiB block only", log_text(1 << 20), 1 << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingHeap h;
    h.limit = c.limit;
    const Zipped z = zip(c.block, h);
    EXPECT_EQ(h.live, 0u);
    EXPECT_LE(h.peak, size_t(PORTLOG_ZIP_MAX_WORKING_STORAGE));
    EXPECT_EQ(h.refused != 0, c.limit != SIZE_MAX);
    if (c.result == 0) {
      ASSERT_EQ(z.result, 0);
      EXPECT_TRUE(std::equal(c.block.begin(), c.block.end(), z.packed.begin()));
    } else {
      ASSERT_GT(z.result, int32_t(PORTLOG_ZIP_HEADER_SIZE));
      ByteVec plain(c.block.size());
      EXPECT_EQ(unzip(z.packed, 0, plain), SZ_OK);
      EXPECT_TRUE(plain == c.block);
    }
  }
}

}  // namespace
}  // namespace portlog
