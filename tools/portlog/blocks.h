// portlog zip, unzip and crc16: the library's block compression and the
// RAM-dump checksum over whole files.
#pragma once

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

// Prints the CRC as "0x%04X" and a line end.
int crc16_command(const std::vector<std::string>& args);

}  // namespace portlog::cli
