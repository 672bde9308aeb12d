/*
 * Compresses a file into one block with pyZipData, decodes such a block with the LZMA SDK, and
 * computes a checksum over a whole file. Each command checks its options and operands before it
 * touches a file. zip and unzip load their input whole through read_whole, while crc16 reads piece
 * by piece and keeps only the running checksum. unzip_block passes decoded bytes to a callback,
 * which unzip_command connects to an OutputFile that it finishes only after the whole block has
 * proved good.
 */
#include "blocks.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LzmaDec.h"
#include "args.h"
#include "files.h"
#include "output.h"
#include "platform.h"
#include "portlog.h"

namespace portlog::cli {

const char kZipUsage[] = "  portlog zip IN OUT\n";
const char kUnzipUsage[] = "  portlog unzip --size N IN OUT\n";
const char kCrc16Usage[] = "  portlog crc16 [--seed N] FILE|-\n";

namespace {

// The largest piece the checksum takes at once: its length counts 16 bits.
constexpr size_t kCrcPiece = 65535;

// Reads a whole file (or standard input for "-") of at most `limit` bytes;
// false with `error` set (`too_long` when it is longer).
bool read_whole(const std::string& path, uint64_t limit, std::vector<uint8_t>& out,
                std::string& error) {
  const int fd = path == "-" ? 0 : open_reading(path);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<Source> in = descriptor_source(fd);
  uint64_t known = 0;
  // A file whose size is known to be too large is refused before any of it is read. Other inputs,
  // and a file that grows meanwhile, are caught by the count in the loop.
  if (regular_file_size(fd, known) && known > limit) {
    error = path + " is " + std::to_string(known) + " bytes; the largest block is " +
            std::to_string(limit) + " bytes";
    return false;
  }
  std::vector<uint8_t> piece(1u << 20);
  for (;;) {
    std::string why;
    const int64_t n = in->read(piece.data(), piece.size(), why);
    if (n < 0) {
      error = "error while reading " + path + ": " + why;
      return false;
    }
    if (n == 0) return true;
    // Tested before the insert, so an out that starts empty never holds more than limit bytes.
    if (out.size() + uint64_t(n) > limit) {
      error = path + " is more than " + std::to_string(limit) + " bytes, the largest block";
      return false;
    }
    out.insert(out.end(), piece.begin(), piece.begin() + std::ptrdiff_t(n));
  }
}

// Two file operands, after options.
bool in_out(const Options& o, const char* command, std::string& error) {
  if (o.operands.size() == 2) return true;
  error = std::string(command) + " takes an input and an output file: " + command +
          (std::strcmp(command, "unzip") == 0 ? " --size N" : "") + " IN OUT";
  return false;
}

// The decoder's allocation callbacks. The unnamed first parameter is the allocator object, which
// malloc and free have no use for.
void* heap_alloc(void*, size_t size) {
  return size != 0 ? std::malloc(size) : nullptr;
}
void heap_free(void*, void* address) {
  std::free(address);
}

// An area from malloc, so that it can grow in place.
struct Area {
  // Null until the first resize, which makes realloc act as malloc and free do nothing.
  uint8_t* bytes = nullptr;
  ~Area() { std::free(bytes); }
  bool resize(size_t n) {
    // When realloc fails the old area stays allocated, so bytes keeps it for the destructor. When
    // it succeeds the area may have moved, so pointers into it must be set again, as unzip_block
    // does with dec.dic.
    void* grown = std::realloc(bytes, n);
    if (grown != nullptr) bytes = static_cast<uint8_t*>(grown);
    return grown != nullptr;
  }
};

}  // namespace

// The SDK allocates only its probability tables here. The dictionary is the local Area, attached
// through dec.dic and dec.dicBufSize, and take reads the decoded bytes straight from it, so its
// pointer is good only during the call.
Unzipped unzip_block(const uint8_t* packed, size_t n, uint64_t size,
                     const std::function<bool(const uint8_t*, size_t)>& take, size_t first_area) {
  if (n < LZMA_PROPS_SIZE) return Unzipped::kNotABlock;
  ISzAlloc heap = {heap_alloc, heap_free};
  CLzmaDec dec;
  LzmaDec_Construct(&dec);
  const SRes props = LzmaDec_AllocateProbs(&dec, packed, LZMA_PROPS_SIZE, &heap);
  if (props != SZ_OK) return props == SZ_ERROR_MEM ? Unzipped::kNoMemory : Unzipped::kNotABlock;
  // Frees the probability tables on every return below, including those in the middle of the loop.
  struct Probs {
    CLzmaDec* dec;
    ISzAlloc* heap;
    ~Probs() { LzmaDec_FreeProbs(dec, heap); }
  } probs{&dec, &heap};
  // A match cannot reach back before the block's start, so the area never needs more than size
  // bytes. With a recorded dictionary of 4,194,304, a size of 10,000,000 and the default
  // first_area, it starts at 1,048,576 bytes and doubles twice.
  const uint64_t most = std::min<uint64_t>(dec.prop.dicSize, size);
  // A first_area of 0 counts as 1, because doubling 0 would never grow the area.
  const size_t first = size_t(std::min<uint64_t>(most, std::max<size_t>(first_area, 1)));
  Area area;
  if (!area.resize(first)) return Unzipped::kNoMemory;
  // Sets dicPos to 0, from which the loop tells how full the area is.
  LzmaDec_Init(&dec);
  dec.dic = area.bytes;
  dec.dicBufSize = first;
  const uint8_t* in = packed + LZMA_PROPS_SIZE;
  size_t in_left = n - LZMA_PROPS_SIZE;
  uint64_t left = size;  // bytes still to come
  for (;;) {
    // A full area that is still below its final size grows with its contents kept, since later
    // matches may refer to them. At the final size the position goes back to 0 and new bytes
    // overwrite the oldest, which take has already received.
    if (dec.dicPos == dec.dicBufSize) {
      if (dec.dicBufSize < most) {
        const size_t grown = size_t(std::min<uint64_t>(most, uint64_t(dec.dicBufSize) * 2));
        if (!area.resize(grown)) return Unzipped::kNoMemory;
        dec.dic = area.bytes;
        dec.dicBufSize = grown;
      } else {
        dec.dicPos = 0;  // round the ring
      }
    }
    const size_t start = dec.dicPos, room = dec.dicBufSize - start;
    // True when the rest of the block fits in the room, so that the decoder must end exactly
    // there. With size 5000, a larger dictionary and first_area 4096, the first pass has 5000 left
    // and room for 4096; the area then grows to 5000, and the second pass has 904 left and room
    // for 904.
    const bool last = left <= room;
    // Goes in as the number of stream bytes available and comes back as the number consumed.
    SizeT used = in_left;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes res = LzmaDec_DecodeToDic(&dec, start + (last ? size_t(left) : room), in, &used,
                                         last ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
    in += used;
    in_left -= used;
    const size_t got = dec.dicPos - start;
    // Bytes are handed over before res is examined, so take may receive the start of a block that
    // then turns out bad. A caller must treat them as provisional until the result is kOk.
    if (got > 0 && !take(area.bytes + start, got)) return Unzipped::kNotTaken;
    left -= got;
    if (res != SZ_OK) return Unzipped::kNotABlock;
    // A nonzero left means the stream gave too little, and a nonzero in_left means bytes follow
    // the block. The stream may close with an end mark or without one.
    if (last)
      return left == 0 && in_left == 0 &&
                     (status == LZMA_STATUS_FINISHED_WITH_MARK ||
                      status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
                 ? Unzipped::kOk
                 : Unzipped::kNotABlock;
    if (got < room) return Unzipped::kNotABlock;  // the stream ended, or ran out, short
  }
}

int zip_command(const std::vector<std::string>& args) {
  Options o;
  std::string error;
  if (!parse_options("zip", args, {}, o, error)) return usage_error(error);
  if (o.help) return show_usage(kZipUsage);
  if (!in_out(o, "zip", error)) return usage_error(error);
  const std::string& in_path = o.operands[0];
  const std::string& out_path = o.operands[1];

  // One block, read whole; a byte beyond the limit makes it too long.
  std::vector<uint8_t> block;
  if (!read_whole(in_path, PORTLOG_ZIP_MAX_BLOCK, block, error)) return failure(error);
  if (block.empty()) {
    std::fprintf(stderr, "portlog: %s is empty: nothing to compress, %s not written\n",
                 in_path.c_str(), out_path.c_str());
    return 1;
  }
  // The area must have room for the whole block even when it does not shrink: pyZipData then
  // copies the input there and returns 0. That copy has no header and is not a block, so it is not
  // written to OUT.
  std::vector<uint8_t> out(size_t(PORTLOG_ZIP_OUTPUT_SIZE(block.size())));
  const int32_t r = pyZipData(block.data(), uint32_t(block.size()), out.data());
  if (r <= 0) {
    std::fprintf(stderr, "portlog: %s (%llu bytes) does not compress; %s not written\n",
                 in_path.c_str(), static_cast<unsigned long long>(block.size()), out_path.c_str());
    return 1;
  }
  if (!write_whole_file(out_path, out.data(), size_t(r), error)) return failure(error);
  // The size is printed because the 5 header bytes do not record it and unzip cannot do without
  // it.
  const std::string said = "compressed " + std::to_string(block.size()) + " bytes into " +
                           std::to_string(r) + "; unzip with --size " +
                           std::to_string(block.size()) + "\n";
  return say(said);
}

int unzip_command(const std::vector<std::string>& args) {
  static const Option kOptions[] = {{"--size", Option::kValue}};
  Options o;
  std::string error;
  if (!parse_options("unzip", args, kOptions, o, error)) return usage_error(error);
  if (o.help) return show_usage(kUnzipUsage);
  uint64_t size;
  if (!o.has("--size")) return usage_error("unzip needs --size N, the size zip printed");
  // parse_number sets size only when it succeeds, so the test for 0 must come second.
  if (!parse_number(o.value("--size"), PORTLOG_ZIP_MAX_BLOCK, size) || size == 0)
    return usage_error("--size takes a number of bytes from 1 to " +
                       std::to_string(PORTLOG_ZIP_MAX_BLOCK));
  if (!in_out(o, "unzip", error)) return usage_error(error);
  const std::string& in_path = o.operands[0];
  const std::string& out_path = o.operands[1];
  std::vector<uint8_t> packed;
  // The limit is the output area of the largest block, which no result of zip can exceed.
  if (!read_whole(in_path, PORTLOG_ZIP_OUTPUT_SIZE(PORTLOG_ZIP_MAX_BLOCK), packed, error))
    return failure(error);

  OutputFile out;
  if (!out.open(out_path, error)) return failure(error);
  const Unzipped r =
      unzip_block(packed.data(), packed.size(), size,
                  [&](const uint8_t* p, size_t k) { return out.write(p, k, error); });
  if (r == Unzipped::kNoMemory) return failure("out of memory");
  if (r == Unzipped::kNotTaken) return failure(error);
  if (r == Unzipped::kNotABlock) {
    out.discard();
    std::fprintf(stderr, "portlog: %s is not a block of %llu bytes made by zip; %s not written\n",
                 in_path.c_str(), static_cast<unsigned long long>(size), out_path.c_str());
    return 1;
  }
  if (!out.finish(error)) return failure(error);
  return 0;
}

int crc16_command(const std::vector<std::string>& args) {
  static const Option kOptions[] = {{"--seed", Option::kValue}};
  Options o;
  std::string error;
  if (!parse_options("crc16", args, kOptions, o, error)) return usage_error(error);
  if (o.help) return show_usage(kCrc16Usage);
  uint64_t seed = 0;
  if (o.has("--seed") && !parse_number(o.value("--seed"), 0xFFFF, seed))
    return usage_error("--seed takes a decimal or 0x-hex number from 0 to 0xFFFF");
  if (o.operands.empty()) return usage_error("crc16 needs a file");
  if (o.operands.size() > 1) return usage_error("crc16 takes one file");
  const std::string& path = o.operands[0];
  const int fd = path == "-" ? 0 : open_reading(path);
  if (fd < 0) return failure("cannot read " + path + ": " + std::strerror(errno));
  std::unique_ptr<Source> in = descriptor_source(fd);
  std::vector<uint8_t> piece(kCrcPiece);
  uint32_t crc = uint32_t(seed);
  // Each piece's result is the seed of the next, however the reads come.
  int64_t n;
  // The size of piece caps each read at 65,535 bytes, so a file of 70,000 bytes takes at least two
  // calls. The loop ends with n at 0 for the end of input or below 0 for an error.
  while ((n = in->read(piece.data(), piece.size(), error)) > 0)
    crc = pyEC618RamDumpCRC16(piece.data(), uint32_t(n), crc);
  if (n < 0) return failure("error while reading " + path + ": " + error);
  // Even eight hex digits would need only 12 bytes with the prefix, line end and terminator, so
  // the text is never cut and length is its true size.
  char line[16];
  const int length = std::snprintf(line, sizeof line, "0x%04X\n", unsigned(crc));
  return say(std::string(line, size_t(length)));
}

}  // namespace portlog::cli
