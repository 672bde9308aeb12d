#include "output.h"

#include <cstdio>

namespace portlog::cli {

int show_usage(const char* usage) {
  std::fputs("usage:\n", stdout);
  std::fputs(usage, stdout);
  return 0;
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
