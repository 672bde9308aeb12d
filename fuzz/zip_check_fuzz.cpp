// pyZipData, pyEC618RamDumpCRC16, pyDiff and pyFastCheckLog on any block.
//
// Byte 0 of the input chooses: an odd byte compresses the rest, which must
// come back whole from the LZMA SDK's decoder, in an output area of exactly
// its documented size, or be handed back unchanged; an even byte runs the
// three checks over the rest and compares them with plain reference
// computations. Compression goes through zip_block, pyZipData's body, with
// the encoder's storage taken from a pool (see pool_take).
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LzmaDec.h"
#include "fuzz_support.h"
#include "portlog.h"
#include "util/zip.h"

using namespace portlog::fuzz;

namespace {

void* heap_alloc(void*, size_t size) {
  return size != 0 ? std::malloc(size) : nullptr;
}
void heap_free(void*, void* address) {
  std::free(address);
}
ISzAlloc heap = {heap_alloc, heap_free};

// The encoder's storage, kept from one call to the next. It asks for about
// 1 MiB in blocks of a few sizes (its hash table alone is 0.5 MiB, however
// short the block); AddressSanitizer maps every block over 128 KiB afresh
// and unmaps it when it leaves quarantine, so that most of a call went to
// page faults. A block given back is kept poisoned, so that a late access
// is still reported, and handed out again for a request of its size.
struct PoolBlock {
  void* address;
  size_t size;
  bool out;
};
std::vector<PoolBlock>* pool_blocks;  // made once, kept to the end
constexpr size_t kMostKept = 16;

void* pool_take(void*, size_t size) {
  if (size == 0) return nullptr;
  for (PoolBlock& b : *pool_blocks) {
    if (b.out || b.size != size) continue;
    b.out = true;
    ASAN_UNPOISON_MEMORY_REGION(b.address, size);
    return b.address;
  }
  void* address = std::malloc(size);
  if (address != nullptr) pool_blocks->push_back({address, size, true});
  return address;
}
void pool_give(void*, void* address) {
  if (address == nullptr) return;
  for (auto b = pool_blocks->begin(); b != pool_blocks->end(); ++b) {
    if (b->address != address) continue;
    FUZZ_CHECK(b->out, "block %p given back twice", address);
    if (pool_blocks->size() > kMostKept) {
      std::free(address);
      pool_blocks->erase(b);
      return;
    }
    b->out = false;
    ASAN_POISON_MEMORY_REGION(address, b->size);
    return;
  }
  FUZZ_CHECK(false, "block %p was not taken from the pool", address);
}
ISzAlloc pool = {pool_take, pool_give};

uint32_t dictionary_for(uint32_t length) {
  if (length >= 4u << 20) return (length + ((1u << 20) - 1)) & ~((1u << 20) - 1);
  for (unsigned i = 11; i <= 30; ++i) {
    if (length <= (2u << i)) return 2u << i;
    if (length <= (3u << i)) return 3u << i;
  }
  return length;
}

void zip(Bytes block) {
  const Area in(block);
  const uint32_t length = uint32_t(block.size());
  Area out(size_t(PORTLOG_ZIP_OUTPUT_SIZE(length)));
  out.mark(unwritten);
  const int32_t r =
      portlog::zip_block(block.empty() ? nullptr : in.data(), length, out.data(), &pool);
  if (length == 0) {
    FUZZ_CHECK(r == 0 && out.marked(unwritten), "empty block: %d", r);
    return;
  }
  FUZZ_CHECK(r >= 0 && uint64_t(r) <= PORTLOG_ZIP_OUTPUT_SIZE(length), "result %d for %u bytes", r,
             length);
  if (r == 0) {
    FUZZ_CHECK(std::memcmp(out.data(), block.data(), length) == 0, "block not handed back");
    return;
  }
  FUZZ_CHECK(r > int32_t(PORTLOG_ZIP_HEADER_SIZE), "result %d", r);
  const uint8_t* h = out.data();
  const uint32_t dictionary =
      uint32_t(h[1]) | uint32_t(h[2]) << 8 | uint32_t(h[3]) << 16 | uint32_t(h[4]) << 24;
  FUZZ_CHECK(h[0] == 0x66 && dictionary == dictionary_for(length),
             "properties %02x, dictionary %u for %u bytes", h[0], dictionary, length);

  // The stream holds exactly the block: no more, no less, no end marker needed.
  std::vector<uint8_t> plain(length + 1);
  SizeT plain_length = length;
  SizeT stream_length = SizeT(r) - PORTLOG_ZIP_HEADER_SIZE;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  const SRes res =
      LzmaDecode(plain.data(), &plain_length, h + PORTLOG_ZIP_HEADER_SIZE, &stream_length, h,
                 PORTLOG_ZIP_HEADER_SIZE, LZMA_FINISH_END, &status, &heap);
  FUZZ_CHECK(res == SZ_OK && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK &&
                 plain_length == length && stream_length == SizeT(r) - PORTLOG_ZIP_HEADER_SIZE &&
                 std::memcmp(plain.data(), block.data(), length) == 0,
             "decoding gives %d, %zu of %u bytes, %zu of %d stream bytes", res,
             size_t(plain_length), length, size_t(stream_length), r - 5);
}

// CRC-16 with polynomial 0xA001 (reflected), bit by bit, from `seed`.
uint16_t crc_reference(Bytes b, uint16_t seed) {
  uint16_t crc = seed;
  for (const uint8_t byte : b) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t((crc >> 1) ^ ((crc & 1) ? 0xA001 : 0));
  }
  return crc;
}

void checks(Bytes input) {
  if (input.size() < 9) return;
  const uint32_t seed = le32_at(input, 0);
  const uint32_t high = le32_at(input, 4) & 0xFFFF0000u;  // bits of the length that do not count
  const uint8_t split = input[8];
  const Bytes block = input.subspan(9);
  const Area a(block);
  const uint32_t n = uint32_t(block.size()) & 0xFFFF;

  // CRC: only the low 16 bits of the length and the seed count; pieces chain.
  const uint32_t crc = pyEC618RamDumpCRC16(a.data(), n | high, seed);
  FUZZ_CHECK(crc == crc_reference(block.first(n), uint16_t(seed)), "CRC %04x", crc);
  const uint32_t k = n ? split % (n + 1) : 0;
  const Area tail(block.subspan(k, n - k));
  const uint32_t head_crc = pyEC618RamDumpCRC16(a.data(), k, seed);
  FUZZ_CHECK(pyEC618RamDumpCRC16(tail.data(), n - k, head_crc) == crc, "CRC over pieces");
  FUZZ_CHECK(pyEC618RamDumpCRC16(nullptr, n, seed) == (seed & 0xFFFF), "CRC of a null block");

  // Differences: the two halves, compared over a count taken from the input.
  const size_t half = block.size() / 2;
  const Area first(block.first(half)), second(block.subspan(half, half));
  int32_t differing = 0;
  for (size_t i = 0; i < half; ++i) differing += first.data()[i] != second.data()[i];
  FUZZ_CHECK(pyDiff(first.data(), second.data(), int32_t(half)) == differing, "difference count");
  const int32_t negative = -int32_t(seed & 0x7FFFFFFF) - 1;
  FUZZ_CHECK(pyDiff(first.data(), second.data(), negative) == 0, "negative count");
  FUZZ_CHECK(pyDiff(nullptr, nullptr, 0) == 0, "empty count");

  // Log check: any byte outside 0x04 to 0x7F.
  bool outside = false;
  for (const uint8_t b : block) outside |= b < 0x04 || b > 0x7F;
  FUZZ_CHECK(pyFastCheckLog(a.data(), uint32_t(block.size())) == (outside ? 1 : 0), "log check");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  pool_blocks = new std::vector<PoolBlock>;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  pick_unwritten(data, size);
  const Bytes input(data + 1, size - 1);
  if (data[0] & 1)
    zip(input);
  else
    checks(input);
  return 0;
}
