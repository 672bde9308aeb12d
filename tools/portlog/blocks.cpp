#include "blocks.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "args.h"
#include "platform.h"
#include "portlog.h"

namespace portlog::cli {
namespace {

// The largest piece the checksum takes at once: its length counts 16 bits.
constexpr size_t kCrcPiece = 65535;

// Opens FILE, or standard input for "-".
FILE* open_input(const std::string& path) {
  return path == "-" ? stdin : std::fopen(path.c_str(), "rb");
}

void close_input(FILE* f) {
  if (f != stdin) std::fclose(f);
}

}  // namespace

int zip_command(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-') return usage_error("unknown option " + a + " for zip");
    files.push_back(a);
  }
  if (files.size() != 2) return usage_error("zip takes an input and an output file: zip IN OUT");
  const std::string& in_path = files[0];
  const std::string& out_path = files[1];

  FILE* in = open_input(in_path);
  if (in == nullptr) return failure("cannot read " + in_path + ": " + std::strerror(errno));
  // One block, read whole; a byte beyond the limit makes it too long.
  std::vector<uint8_t> block;
  uint64_t known = 0;
  if (regular_file_size(in, known) && known > PORTLOG_ZIP_MAX_BLOCK) {
    close_input(in);
    return failure(in_path + " is " + std::to_string(known) + " bytes; the largest block is " +
                   std::to_string(PORTLOG_ZIP_MAX_BLOCK) + " bytes");
  }
  std::vector<uint8_t> piece(1u << 20);
  size_t n;
  while ((n = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
    if (block.size() + n > PORTLOG_ZIP_MAX_BLOCK) {
      close_input(in);
      return failure(in_path + " is more than " + std::to_string(PORTLOG_ZIP_MAX_BLOCK) +
                     " bytes, the largest block");
    }
    block.insert(block.end(), piece.begin(), piece.begin() + std::ptrdiff_t(n));
  }
  const bool read_error = std::ferror(in) != 0;
  close_input(in);
  if (read_error) return failure("error while reading " + in_path);
  if (block.empty()) {
    std::fprintf(stderr, "portlog: %s is empty: nothing to compress, %s not written\n",
                 in_path.c_str(), out_path.c_str());
    return 1;
  }

  std::vector<uint8_t> out(size_t(PORTLOG_ZIP_OUTPUT_SIZE(block.size())));
  const int32_t r = pyZipData(block.data(), uint32_t(block.size()), out.data());
  if (r <= 0) {
    std::fprintf(stderr, "portlog: %s (%llu bytes) does not compress; %s not written\n",
                 in_path.c_str(), static_cast<unsigned long long>(block.size()), out_path.c_str());
    return 1;
  }
  FILE* f = std::fopen(out_path.c_str(), "wb");
  if (f == nullptr) return failure("cannot write " + out_path + ": " + std::strerror(errno));
  const bool ok = std::fwrite(out.data(), 1, size_t(r), f) == size_t(r);
  if (std::fclose(f) != 0 || !ok) {
    std::remove(out_path.c_str());
    return failure("cannot write " + out_path);
  }
  return 0;
}

int crc16_command(const std::vector<std::string>& args) {
  uint64_t seed = 0;
  std::string path;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--seed") {
      if (i + 1 >= args.size()) return usage_error("--seed needs a value");
      if (!parse_number(args[++i], 0xFFFF, seed))
        return usage_error("--seed takes a decimal or 0x-hex number from 0 to 0xFFFF");
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a + " for crc16");
    } else if (path.empty()) {
      path = a;
    } else {
      return usage_error("crc16 takes one file");
    }
  }
  if (path.empty()) return usage_error("crc16 needs a file");
  FILE* in = open_input(path);
  if (in == nullptr) return failure("cannot read " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> piece(kCrcPiece);
  uint32_t crc = uint32_t(seed);
  size_t n;
  while ((n = std::fread(piece.data(), 1, piece.size(), in)) > 0)
    crc = pyEC618RamDumpCRC16(piece.data(), uint32_t(n), crc);
  const bool read_error = std::ferror(in) != 0;
  close_input(in);
  if (read_error) return failure("error while reading " + path);
  std::printf("0x%04X\n", unsigned(crc));
  return 0;
}

}  // namespace portlog::cli
