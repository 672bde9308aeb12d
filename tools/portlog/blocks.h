// portlog zip and portlog crc16: the library's block compression and the
// RAM-dump checksum over whole files.
#pragma once

#include <string>
#include <vector>

namespace portlog::cli {

// Exit status 0: OUT holds the compressed block; 1: the block did not
// compress and OUT is not written; 2: an error.
int zip_command(const std::vector<std::string>& args);

// Prints the CRC as "0x%04X" and a line end.
int crc16_command(const std::vector<std::string>& args);

}  // namespace portlog::cli
