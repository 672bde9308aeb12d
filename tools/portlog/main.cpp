// portlog: decode captures, make samples, compress, checksum.
#include <cstdio>
#include <string>
#include <vector>

#include "decode.h"
#include "platform.h"
#include "sample.h"

namespace {

const char kHelp[] =
    "usage:\n"
    "  portlog decode --protocol common|soc|host|diag [--trace-db FILE] [--format text|jsonl]\n"
    "                 [--chunk BYTES] [--diagnostics FILE] [FILE|-]\n"
    "  portlog make-sample --protocol common|soc|host|diag [--seed N] OUT\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace portlog::cli;
  if (argc < 2) return usage_error("no command");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout_binary());
    return 0;
  }
  if (command == "decode") return decode_command(args);
  if (command == "make-sample") return make_sample_command(args);
  return usage_error("unknown command " + command);
}
