// Files the tool writes, written so that nothing is destroyed, and the
// checks that keep its outputs off its inputs.
//
// One-shot outputs (make-sample, zip, unzip) are OutputFiles: a target that
// is a regular file, or that does not exist yet, gets a new file beside it
// (beside the file a symbolic link leads to), which takes its place once it
// is complete: until then the target is as it was, and an unfinished new file
// is removed. The new file takes the replaced one's permissions, and its
// owner and group as far as the process may; a target with several hard
// links is written over in place once the new file is complete, so that
// every name sees the new content.
//
// Any other target (a device, a FIFO, or a link to one) is written as it is;
// a FIFO without a reader is waited for, and said so once. No path is
// removed but a new file the tool created itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace portlog::cli {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  // Errors read "cannot write PATH: reason".
  bool open(const std::string& path, std::string& error);
  bool write(const void* data, size_t n, std::string& error);
  // Closes the file and puts a new one in its place. When writing over a
  // target with several links fails half way, the new file is kept, and the
  // error names it.
  bool finish(std::string& error);
  // Closes the file and removes a new one: the target stays as it was.
  void discard();

  bool is_open() const { return fd_ >= 0; }

 private:
  bool fail(std::string& error, int code);
  bool write_in_place(std::string& error);

  std::string path_;       // as named
  std::string target_;     // the place of a new file: the path, or where its link leads
  std::string temp_;       // the new file; empty when the target is written as it is
  bool in_place_ = false;  // the target has other names: written over once complete
  int fd_ = -1;
};

// Writes a whole file that way.
bool write_whole_file(const std::string& path, const void* data, size_t n, std::string& error);

// A file that a command reads or writes, as its messages name it.
struct FileUse {
  std::string what;  // "--diagnostics", "standard output", "the input x.bin"
  std::string path;  // as named; empty for a standard stream
  FileId id;
  bool known = false;  // the file exists and its identity is known
};
FileUse named_file(const std::string& what, const std::string& path);
// Standard output, known when it is a regular file.
FileUse standard_output();
// False with a usage error when an output names a file that is read
// ("--save-raw names the input x.bin") or another output ("--diagnostics and
// standard output name the same file"): by identity, so also through links.
bool check_outputs(const std::vector<FileUse>& outputs, const std::vector<FileUse>& reads,
                   std::string& error);

}  // namespace portlog::cli
