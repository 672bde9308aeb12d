// unzip's decoding in steps: the verdict and the bytes of the one-call
// decoder, for blocks made by zip and by the LZMA SDK with a small
// dictionary (so that the area becomes a ring), whole and damaged.
#include "blocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "LzmaDec.h"
#include "LzmaEnc.h"
#include "portlog.h"
#include "samples.h"

namespace portlog::cli {
namespace {

using Bytes = std::vector<uint8_t>;

void* heap_alloc(void*, size_t size) {
  // malloc(0) may return a non-null pointer, so a request for nothing gets null explicitly.
  return size != 0 ? std::malloc(size) : nullptr;
}
void heap_free(void*, void* address) {
  std::free(address);
}
ISzAlloc heap = {heap_alloc, heap_free};

Bytes sample(uint64_t seed) {
  encode::SampleOptions options;
  options.seed = seed;
  return encode::common_sample(options);
}

Bytes zipped(const Bytes& plain) {
  Bytes out(size_t(PORTLOG_ZIP_OUTPUT_SIZE(plain.size())));
  const int32_t n = pyZipData(plain.data(), uint32_t(plain.size()), out.data());
  // A result of zero or less leaves an empty block, so a failed zip shows up as a refused block in
  // the tests and not as stale buffer bytes.
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

// Properties and stream as zip writes them, from the SDK's encoder with a
// dictionary of `dictionary` bytes.
Bytes encoded(const Bytes& plain, uint32_t dictionary, bool end_mark) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.dictSize = dictionary;
  // Half as much again plus 1024 bytes leaves room for the properties and for input that does not
  // shrink.
  Bytes out(plain.size() + plain.size() / 2 + 1024);
  // Both lengths go in as capacities and come back as the bytes written, so n must exclude the
  // space reserved for the properties.
  SizeT n = out.size() - LZMA_PROPS_SIZE, props_size = LZMA_PROPS_SIZE;
  // The properties fill the front of the buffer and the stream follows directly, the layout that
  // one_call splits again.
  EXPECT_EQ(LzmaEncode(out.data() + LZMA_PROPS_SIZE, &n, plain.data(), plain.size(), &props,
                       out.data(), &props_size, end_mark, nullptr, &heap, &heap),
            SZ_OK);
  out.resize(LZMA_PROPS_SIZE + n);
  return out;
}

// The one-call decoder's verdict, with unzip's checks, and its bytes.
bool one_call(const Bytes& packed, uint64_t size, Bytes& plain) {
  // Without this check the subtraction below would wrap around for a block shorter than its
  // properties.
  if (packed.size() < LZMA_PROPS_SIZE) return false;
  plain.assign(size_t(size), 0);
  SizeT plain_length = plain.size(), stream = packed.size() - LZMA_PROPS_SIZE;
  // LzmaDecode overwrites stream with the bytes it consumed, so the full length is kept for the
  // comparison at the end.
  const SizeT whole = stream;
  ELzmaStatus status;
  const SRes res = LzmaDecode(plain.data(), &plain_length, packed.data() + LZMA_PROPS_SIZE, &stream,
                              packed.data(), LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &heap);
  // SZ_OK alone does not show that the whole input was used: a byte after the stream is noticed
  // only because stream stays below whole.
  return res == SZ_OK && plain_length == size && stream == whole;
}

// Collects the pieces in the order they are handed over; returning true asks for the next one.
// Bytes from an earlier call are cleared first, so plain holds this block only.
Unzipped in_steps(const Bytes& packed, uint64_t size, Bytes& plain, size_t first_area) {
  plain.clear();
  return unzip_block(
      packed.data(), packed.size(), size,
      [&](const uint8_t* p, size_t n) {
        plain.insert(plain.end(), p, p + n);
        return true;
      },
      first_area);
}

TEST(Unzip, WholeBlocksGiveTheirBytesFromAnyFirstArea) {
  // Eight samples in a row give the small dictionaries more output than one sample would, so that
  // the area has to wrap.
  const Bytes plain = sample(1), many = [] {
    Bytes b;
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      const Bytes s = sample(seed);
      b.insert(b.end(), s.begin(), s.end());
    }
    return b;
  }();
  // The dictionary size in the header bounds the area; a larger one than
  // needed changes nothing.
  Bytes claimed = zipped(plain);
  // Bytes 1 to 4 of the properties hold the dictionary size, low byte first, so this claims
  // 0xFFFFFFFF bytes.
  claimed[1] = claimed[2] = claimed[3] = claimed[4] = 0xFF;
  struct Case {
    const char* what;
    Bytes packed;
    const Bytes& plain;
  } cases[] = {
      {"zip", zipped(plain), plain},
      {"zip, a dictionary of 4 GiB claimed", claimed, plain},
      {"4 KiB dictionary, end mark", encoded(many, 4096, true), many},
      {"4 KiB dictionary, no end mark", encoded(many, 4096, false), many},
      {"64 KiB dictionary", encoded(many, 65536, false), many},
  };
  // The first areas run from a single byte, which has to grow, to a MiB; the verdict and the bytes
  // must not depend on the choice.
  for (const Case& c : cases)
    for (const size_t first : {size_t(1), size_t(1000), size_t(4096), size_t(1) << 20}) {
      Bytes got;
      EXPECT_EQ(in_steps(c.packed, c.plain.size(), got, first), Unzipped::kOk)
          << c.what << ", first area " << first;
      EXPECT_EQ(got, c.plain) << c.what << ", first area " << first;
    }
}

TEST(Unzip, RefusesWhatTheOneCallDecoderRefuses) {
  const Bytes plain = sample(2), packed = zipped(plain);
  Bytes longer = packed, small = packed, got;
  longer.push_back(0);
  // The bytes 00 10 00 00 read as 0x1000. The stream itself is unchanged, so its distant matches
  // now point outside the declared dictionary.
  small[1] = 0, small[2] = 0x10, small[3] = small[4] = 0;  // 4 KiB: matches reach further
  struct Case {
    const char* what;
    Bytes packed;
    uint64_t size;
  } cases[] = {
      {"a byte short", packed, plain.size() - 1},
      {"a byte more", packed, plain.size() + 1},
      {"a gigabyte", packed, uint64_t(1) << 30},
      {"a byte after the stream", longer, plain.size()},
      {"a dictionary too small for its matches", small, plain.size()},
      {"the stream cut", Bytes(packed.begin(), packed.end() - 9), plain.size()},
      {"properties only", Bytes(packed.begin(), packed.begin() + 5), plain.size()},
      {"4 bytes", Bytes(packed.begin(), packed.begin() + 4), plain.size()},
      {"bad properties", Bytes{0xE1, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 10},
  };
  for (const Case& c : cases)
    for (const size_t first : {size_t(1), size_t(1) << 20}) {
      Bytes want;
      // The one-call decoder needs a buffer of the full claimed size, so the gigabyte case is put
      // to the stepwise decoder alone.
      if (c.size < (1u << 24)) {
        ASSERT_FALSE(one_call(c.packed, c.size, want)) << c.what;
      }
      EXPECT_EQ(in_steps(c.packed, c.size, got, first), Unzipped::kNotABlock) << c.what;
    }
}

TEST(Unzip, DamagedBlocksGetTheOneCallDecodersVerdictAndBytes) {
  const Bytes plain = sample(3);
  const Bytes blocks[] = {zipped(plain), encoded(plain, 4096, false)};
  // The fixed seed makes the same bytes and bits flip on each run, so a reported round can be
  // repeated.
  std::mt19937 random(26);
  for (const Bytes& block : blocks)
    for (int round = 0; round < 300; ++round) {
      Bytes damaged = block;
      const size_t at = random() % damaged.size();  // the properties too
      // Exactly one bit changes, so the block differs from the original in every round.
      damaged[at] = uint8_t(damaged[at] ^ (1u << (random() % 8)));
      Bytes want, got;
      // A flipped bit need not make a block invalid, for example in the dictionary size, so the
      // expected verdict is taken from the one-call decoder instead of assumed.
      const bool ok = one_call(damaged, plain.size(), want);
      EXPECT_EQ(in_steps(damaged, plain.size(), got, 1000),
                ok ? Unzipped::kOk : Unzipped::kNotABlock)
          << "byte " << at << " of round " << round;
      // Bytes are compared only for accepted blocks, since pieces may already have been handed
      // over before a fault is found.
      if (ok) {
        EXPECT_EQ(got, want) << "byte " << at;
      }
    }
}

TEST(Unzip, StopsWhenItsBytesAreNotTaken) {
  const Bytes plain = sample(4), packed = zipped(plain);
  size_t pieces = 0;
  // The first two pieces are taken and the third is refused. The count of exactly 3 shows that the
  // callback is not called again after it returns false.
  EXPECT_EQ(unzip_block(
                packed.data(), packed.size(), plain.size(),
                [&](const uint8_t*, size_t) { return ++pieces < 3; }, 1000),
            Unzipped::kNotTaken);
  EXPECT_EQ(pieces, 3u);
}

}  // namespace
}  // namespace portlog::cli
