// pyZipData: one block compressed with the LZMA SDK's one-shot encoder into
// the 5 LZMA property bytes followed by a raw LZMA stream without end marker.
#include "util/zip.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/bytes.h"
#include "portlog.h"

namespace portlog {
namespace {

// The SDK's standard allocator: blocks from the process heap, given back there.
void* heap_alloc(void*, size_t size) {
  return size != 0 ? std::malloc(size) : nullptr;
}
void heap_free(void*, void* address) {
  std::free(address);
}
ISzAlloc heap = {heap_alloc, heap_free};

// The encoder is never given a dictionary below the smallest one the header
// can record. For blocks that short the stream comes out the same (every
// match lies inside the block either way), but SDK 9.22 sizes its distance
// price tables from the dictionary and, below 128 bytes, copies entries of
// them that it never set.
constexpr uint32_t kSmallestDictionary = 4096;

// The dictionary the encoder works with: the block's length, kept between
// kSmallestDictionary and kZipWindowLimit. It is never larger than the size
// the header records, so a decoder that reserves that much holds the source
// of every match.
uint32_t encoder_dictionary(uint32_t length) {
  if (length < kSmallestDictionary) return kSmallestDictionary;
  return length < kZipWindowLimit ? length : kZipWindowLimit;
}

// The dictionary size that the header records for a block of `length` bytes:
// below 4 MiB the smallest 2 << i or 3 << i (i from 11 to 30) not below the
// length, from 4 MiB on the length rounded up to a whole MiB. Always at least
// the length, so any decoder holds the whole block in its window.
uint32_t recorded_dictionary(uint32_t length) {
  constexpr uint32_t kMiB = 1u << 20;
  if (length >= 4 * kMiB) return (length + (kMiB - 1)) & ~(kMiB - 1);  // length <= 1 GiB
  for (unsigned i = 11; i <= 30; ++i) {
    if (length <= (2u << i)) return 2u << i;
    if (length <= (3u << i)) return 3u << i;
  }
  return length;  // not reached: 2 << 21 is 4 MiB
}

int32_t hand_back(const uint8_t* in, uint32_t length, uint8_t* out) {
  std::memmove(out, in, length);
  return 0;
}

}  // namespace

int32_t zip_block(const uint8_t* in, uint32_t length, uint8_t* out, ISzAlloc* alloc) noexcept {
  if (length == 0 || in == nullptr || out == nullptr) return 0;
  if (length > PORTLOG_ZIP_MAX_BLOCK) return hand_back(in, length, out);

  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 9;
  props.dictSize = encoder_dictionary(length);
  props.lc = 3;
  props.lp = 1;
  props.pb = 2;
  props.fb = 32;
  props.numThreads = 1;
  props.writeEndMark = 0;

  // The stream may take at most as many bytes as the block: anything longer
  // is an output overflow, reported as a failure.
  SizeT streamLength = length;
  SizeT headerLength = PORTLOG_ZIP_HEADER_SIZE;
  const SRes res = LzmaEncode(out + PORTLOG_ZIP_HEADER_SIZE, &streamLength, in, length, &props, out,
                              &headerLength, 0, nullptr, alloc, alloc);
  if (res != SZ_OK || headerLength != PORTLOG_ZIP_HEADER_SIZE || streamLength > length) {
    return hand_back(in, length, out);
  }
  store_le32(out + 1, recorded_dictionary(length));
  return int32_t(PORTLOG_ZIP_HEADER_SIZE + streamLength);
}

}  // namespace portlog

extern "C" PORTLOG_API int32_t pyZipData(const uint8_t* in, uint32_t length, uint8_t* out) {
  return portlog::zip_block(in, length, out, &portlog::heap);
}
