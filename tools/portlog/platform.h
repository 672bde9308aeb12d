// What differs between Linux and Windows for the command-line tool.
#pragma once

#include <cstdio>
#include <string>

namespace portlog::cli {

// Standard input, switched to binary mode where that matters.
FILE* stdin_binary();

// True when the stream is a terminal.
bool is_terminal(FILE* stream);

// Points the process's standard output, where the library prints its
// diagnostic lines, at standard error or a file, and keeps a binary stream to
// the real standard output for the tool's own output.
class LibraryOutput {
 public:
  bool redirect(const std::string& diagnostics_path, std::string& error);
  FILE* entries() const { return entries_; }
  void restore();
  ~LibraryOutput() { restore(); }

 private:
  int saved_ = -1;
  FILE* entries_ = nullptr;
  FILE* diagnostics_ = nullptr;
};

// Opens the real standard output in binary mode (the same bytes on both platforms).
FILE* stdout_binary();

// One message on standard error; exit status 2.
int usage_error(const std::string& message);
int failure(const std::string& message);

}  // namespace portlog::cli
