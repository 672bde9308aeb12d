// What differs between Linux and Windows for the command-line tool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace portlog::cli {

// Puts standard input, output and error in binary mode where that matters, so
// that the tool reads and writes the same bytes on both platforms.
void binary_stdio();

// True when the stream is a terminal.
bool is_terminal(FILE* stream);

// The size of the regular file behind `stream`; false for pipes, terminals
// and anything else whose size is not known in advance.
bool regular_file_size(FILE* stream, uint64_t& size);

// Points the process's standard output, where the library prints its
// diagnostic lines, at standard error or a file, and keeps a binary stream to
// the real standard output for the tool's own output.
class LibraryOutput {
 public:
  bool redirect(const std::string& diagnostics_path, std::string& error);
  FILE* entries() const { return entries_; }
  // Puts standard output back; false when the entries could not be written.
  bool restore();
  ~LibraryOutput() { restore(); }

 private:
  int saved_ = -1;
  FILE* entries_ = nullptr;
  FILE* diagnostics_ = nullptr;
};

// One message on standard error, "portlog: " first; both give exit status 2.
int usage_error(const std::string& message);  // adds a pointer to --help
int failure(const std::string& message);

}  // namespace portlog::cli
