// portlog zip, unzip and crc16: the library's block compression and the
// RAM-dump checksum over whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace portlog::cli {

extern const char kZipUsage[];
extern const char kUnzipUsage[];
extern const char kCrc16Usage[];

// Exit status 0: OUT holds the compressed block, and standard output its
// uncompressed size; 1: the block did not compress and OUT is not written;
// 2: an error.
int zip_command(const std::vector<std::string>& args);

// Exit status 0: the block in IN decodes, every byte of it, to exactly N
// bytes, which OUT holds; 1: it does not, and OUT is not written; 2: an
// error.
int unzip_command(const std::vector<std::string>& args);

// How a block made by zip decoded.
enum class Unzipped { kOk, kNotABlock, kNoMemory, kNotTaken };

// Decodes a block made by zip (5 property bytes, then a raw LZMA stream) that
// must give exactly `size` bytes, every byte of the stream used: kOk, or
// kNotABlock at the first sign that it does not. The bytes go to `take` in
// pieces as they come (kNotTaken when it returns false). They are decoded
// into an area that grows with what the block gives, from `first_area`
// bytes, up to the block's dictionary (at most `size`), which it then keeps
// in a ring: a match reaches no further back.
Unzipped unzip_block(const uint8_t* packed, size_t n, uint64_t size,
                     const std::function<bool(const uint8_t*, size_t)>& take,
                     size_t first_area = 1u << 20);

// Prints the CRC as "0x%04X" and a line end.
int crc16_command(const std::vector<std::string>& args);

}  // namespace portlog::cli
