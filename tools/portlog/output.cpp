/*
 * Prints the tool's messages and turns each outcome into an exit status, so callers can return the
 * result directly; say() falls back on failure() when standard output cannot be written.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"

namespace portlog::cli {

int say(const std::string& text) {
  // errno matters just when write_all fails, as || stops at success.
  if (write_all(1, text.data(), text.size()) || is_broken_pipe(errno)) return 0;
  return failure(std::string("cannot write standard output: ") + std::strerror(errno));
}

int show_usage(const char* usage) {
  return say("usage:\n" + std::string(usage));
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "portlog: %s (see portlog --help)\n", message.c_str());
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "portlog: %s\n", message.c_str());
  return 2;
}

}  // namespace portlog::cli
