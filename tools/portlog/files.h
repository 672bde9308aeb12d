// Files the tool writes, written so that nothing is destroyed.
//
// A target that is a regular file, or that does not exist yet, gets a new
// file beside it (beside the file a symbolic link leads to), which is renamed
// into its place once it is complete: until then the target is as it was,
// and an unfinished new file is removed. Any other target (a device, a FIFO,
// or a link to one) is written as it is. No path is removed but a new file
// the tool created itself.
#pragma once

#include <cstddef>
#include <string>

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
  // Closes the file and, for a new file, renames it into place.
  bool finish(std::string& error);
  // Closes the file and removes a new one: the target stays as it was.
  void discard();

  bool is_open() const { return fd_ >= 0; }

 private:
  bool fail(std::string& error, int code);

  std::string path_;    // as named
  std::string target_;  // the place of a new file: the path, or where its link leads
  std::string temp_;    // the new file; empty when the target is written as it is
  int fd_ = -1;
};

// Writes a whole file that way.
bool write_whole_file(const std::string& path, const void* data, size_t n, std::string& error);

}  // namespace portlog::cli
