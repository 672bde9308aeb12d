// portlog: decode captures, make samples, compress, checksum.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "blocks.h"
#include "decode.h"
#include "platform.h"
#include "sample.h"

namespace {

const char kHelp[] =
    "usage:\n"
    "  portlog decode --protocol common|soc|host|diag [--trace-db FILE] [--format text|jsonl]\n"
    "                 [--chunk BYTES] [--diagnostics FILE] [--no-stamps] [FILE|-]\n"
    "  portlog make-sample --protocol common|soc|host|diag [--seed N] [--trace-db FILE]\n"
    "                      [--no-damage] OUT\n"
    "  portlog zip IN OUT\n"
    "  portlog crc16 [--seed N] FILE\n"
    "Exit status: 0 done; 1 zip: the block did not compress; 2 an error.\n";

int run(const std::string& command, const std::vector<std::string>& args) {
  using namespace portlog::cli;
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == "decode") return decode_command(args);
  if (command == "make-sample") return make_sample_command(args);
  if (command == "zip") return zip_command(args);
  if (command == "crc16") return crc16_command(args);
  return usage_error("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace portlog::cli;
  binary_stdio();
  if (argc < 2) return usage_error("no command");
  try {
    return run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}
