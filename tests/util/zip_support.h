// What the compression tests share: blocks that come out the same on every
// platform, and the LZMA SDK's decoder, which the library does not contain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LzmaDec.h"
#include "portlog.h"

namespace portlog::zip_test {

using ByteVec = std::vector<uint8_t>;

// xorshift64: the same bytes on every platform.
class Noise {
 public:
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return uint32_t(s_ >> 16);
  }
  ByteVec bytes(size_t n) {
    ByteVec v(n);
    for (auto& b : v) b = uint8_t(next());
    return v;
  }

 private:
  uint64_t s_ = 0x9E3779B97F4A7C15ull;
};

// Log-like text: lines with changing numbers, the kind of block the tool sends.
inline ByteVec log_text(size_t n) {
  static const char* const kWords[] = {"rx", "tx", "idle", "sleep", "wake", "irq", "dma", "ok"};
  Noise noise;
  std::string s;
  uint32_t t = 0;
  while (s.size() < n) {
    const uint32_t r = noise.next();
    t += r % 1000;
    s += "[" + std::to_string(t) + "] task" + std::to_string(r % 7) + " " + kWords[(r >> 8) % 8] +
         " len=" + std::to_string((r >> 12) % 4096) + "\r\n";
  }
  return ByteVec(s.begin(), s.begin() + std::ptrdiff_t(n));
}

// The dictionary size that a compressed block's header records.
inline uint32_t recorded_dictionary(const uint8_t* packed) {
  return uint32_t(packed[1]) | uint32_t(packed[2]) << 8 | uint32_t(packed[3]) << 16 |
         uint32_t(packed[4]) << 24;
}

inline void* decoder_alloc(void*, size_t size) {
  return size != 0 ? std::malloc(size) : nullptr;
}
inline void decoder_free(void*, void* address) {
  std::free(address);
}
inline ISzAlloc decoder_heap = {decoder_alloc, decoder_free};

struct Unzipped {
  SRes res;
  ELzmaStatus status;
  size_t plain_length;   // bytes written to `plain`
  size_t stream_length;  // stream bytes read
};

// Decodes `packed` (header and stream, `packed_length` bytes) into `plain`,
// whose size is the block's length, with the dictionary size the header
// records or, when not 0, `dictionary` in its place.
inline Unzipped unzip_into(const uint8_t* packed, size_t packed_length, ByteVec& plain,
                           uint32_t dictionary = 0) {
  uint8_t header[PORTLOG_ZIP_HEADER_SIZE];
  std::memcpy(header, packed, sizeof header);
  if (dictionary != 0)
    for (int i = 0; i < 4; ++i) header[1 + i] = uint8_t(dictionary >> (8 * i));
  Unzipped u{SZ_OK, LZMA_STATUS_NOT_SPECIFIED, plain.size(), packed_length - sizeof header};
  SizeT plain_length = u.plain_length;
  SizeT stream_length = u.stream_length;
  u.res = LzmaDecode(plain.data(), &plain_length, packed + sizeof header, &stream_length, header,
                     sizeof header, LZMA_FINISH_END, &u.status, &decoder_heap);
  u.plain_length = plain_length;
  u.stream_length = stream_length;
  return u;
}

}  // namespace portlog::zip_test
