// portlog: decode captures and live ports, make samples, compress, checksum.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "blocks.h"
#include "decode.h"
#include "output.h"
#include "platform.h"
#include "report.h"
#include "sample.h"

namespace {

using namespace portlog::cli;

struct Command {
  const char* name;
  const char* usage;
  // Takes the words after the command's name; what it returns becomes the process's exit status.
  int (*run)(const std::vector<std::string>&);
};

// Both the help text and the lookup in run() walk this table, so a new command needs just a row
// here, and row order is the order of the usages shown.
const Command kCommands[] = {
    {"decode", kDecodeUsage, decode_command},
    {"report", kReportUsage, report_command},
    {"make-sample", kMakeSampleUsage, make_sample_command},
    {"zip", kZipUsage, zip_command},
    {"unzip", kUnzipUsage, unzip_command},
    {"crc16", kCrc16Usage, crc16_command},
};

const char kStatuses[] =
    "Exit status: 0 done; 1 zip: the block did not compress, unzip: the block is not one of\n"
    "N bytes; 2 a usage error, an unreadable or unwritable file, a bad catalogue, or a failed\n"
    "write; 3 decode, report: an input that was not empty decoded no entry, or of 64 KiB or more\n"
    "decoded under 10% of its bytes; 128+N decode: stopped by signal N (130 Ctrl-C, 143\n"
    "SIGTERM, 129 SIGHUP).\n"
    "portlog COMMAND --help shows one command.\n";

int run(const std::string& command, const std::vector<std::string>& args) {
  // Tested ahead of the table, so a row named "help" could never be reached.
  if (command == "--help" || command == "-h" || command == "help") {
    std::string usages;
    for (const Command& c : kCommands) usages += c.usage;
    return show_usage((usages + kStatuses).c_str());
  }
  if (command == "--version") return say("portlog " PORTLOG_VERSION "\n");
  for (const Command& c : kCommands)
    if (command == c.name) return c.run(args);
  return usage_error("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  init_stdio();
  // Must precede the try block: argv[1] is read there, and argv + 2 would lie beyond argv + argc.
  // With "portlog zip", argc is 2 and the argument list is empty.
  if (argc < 2) return usage_error("no command");
  try {
    return run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler has to come first or the general one
    // would take it.
    return failure("out of memory");
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}
