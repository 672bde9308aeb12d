// The compression's working storage, watched through an allocator that
// counts: its peak stays under the header's bound, the encoder's window stays
// within its limit however long the block, and every block is given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LzmaDec.h"
#include "portlog.h"
#include "util/zip.h"

namespace portlog {
namespace {

using ByteVec = std::vector<uint8_t>;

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

// xorshift64: the same bytes on every platform.
ByteVec noise(size_t n) {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  ByteVec v(n);
  for (auto& b : v) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    b = uint8_t(s >> 16);
  }
  return v;
}

ByteVec log_lines(size_t n) {
  ByteVec v;
  for (uint32_t i = 0; v.size() < n; ++i) {
    const std::string line = "[" + std::to_string(i * 37u) + "] task" + std::to_string(i % 7) +
                             " len=" + std::to_string((i * 2654435761u) >> 20) + "\r\n";
    v.insert(v.end(), line.begin(), line.end());
  }
  v.resize(n);
  return v;
}

void* heap_alloc(void*, size_t size) {
  return size != 0 ? std::malloc(size) : nullptr;
}
void heap_free(void*, void* address) {
  std::free(address);
}
ISzAlloc heap = {heap_alloc, heap_free};

// Decodes `packed` (header and stream) with the SDK's decoder, the header's
// dictionary field replaced by `dictionary`; SZ_OK and the block, or the error.
SRes unzip(const ByteVec& packed, uint32_t dictionary, ByteVec& plain) {
  uint8_t header[PORTLOG_ZIP_HEADER_SIZE];
  std::memcpy(header, packed.data(), sizeof header);
  for (int i = 0; i < 4; ++i) header[1 + i] = uint8_t(dictionary >> (8 * i));
  SizeT plain_length = plain.size();
  SizeT stream_length = packed.size() - PORTLOG_ZIP_HEADER_SIZE;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  const SRes res =
      LzmaDecode(plain.data(), &plain_length, packed.data() + PORTLOG_ZIP_HEADER_SIZE,
                 &stream_length, header, sizeof header, LZMA_FINISH_END, &status, &heap);
  if (res == SZ_OK &&
      (status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK || plain_length != plain.size() ||
       stream_length != packed.size() - PORTLOG_ZIP_HEADER_SIZE))
    return SZ_ERROR_DATA;
  return res;
}

uint32_t recorded(const ByteVec& packed) {
  return uint32_t(packed[1]) | uint32_t(packed[2]) << 8 | uint32_t(packed[3]) << 16 |
         uint32_t(packed[4]) << 24;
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
  const ByteVec run = noise(65536);
  ByteVec block = run;
  block.resize(run.size() + kWindow);
  block.insert(block.end(), run.begin(), run.end());

  CountingHeap h;
  const Zipped z = zip(block, h);
  ASSERT_GT(z.result, int32_t(PORTLOG_ZIP_HEADER_SIZE));
  EXPECT_EQ(recorded(z.packed), 65u << 20);  // the length rounded up to a whole MiB
  EXPECT_LE(h.peak, size_t(PORTLOG_ZIP_MAX_WORKING_STORAGE));
  EXPECT_EQ(h.live, 0u);

  ByteVec plain(block.size());
  EXPECT_EQ(unzip(z.packed, recorded(z.packed), plain), SZ_OK);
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
      {"4 KiB of noise", noise(4096), SIZE_MAX, 0},
      {"64 KiB of log lines", log_lines(65536), SIZE_MAX, -1},
      {"1 MiB of log lines", log_lines(1 << 20), SIZE_MAX, -1},
      {"no storage at all", log_lines(65536), 0, 0},
      {"storage enough for a 4 KiB block only", log_lines(1 << 20), 1 << 20, 0},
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
      EXPECT_EQ(unzip(z.packed, recorded(z.packed), plain), SZ_OK);
      EXPECT_TRUE(plain == c.block);
    }
  }
}

}  // namespace
}  // namespace portlog
