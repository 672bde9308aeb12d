// The tool's own messages.
#pragma once

#include <string>

namespace portlog::cli {

// "usage:" and a command's usage lines on standard output; exit status 0.
int show_usage(const char* usage);

// One message on standard error, "portlog: " first; both give exit status 2.
int usage_error(const std::string& message);  // adds a pointer to --help
int failure(const std::string& message);

}  // namespace portlog::cli
