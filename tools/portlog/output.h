// The tool's own messages.
#pragma once

#include <string>

namespace portlog::cli {

// Writes `text` on standard output: exit status 0, or 2 with a message
// when it cannot be written (0 when the reader of a pipe has gone).
int say(const std::string& text);
// "usage:" and a command's usage lines on standard output.
int show_usage(const char* usage);

// One message on standard error, "portlog: " first; both give exit status 2.
int usage_error(const std::string& message);  // adds a pointer to --help
int failure(const std::string& message);

}  // namespace portlog::cli
