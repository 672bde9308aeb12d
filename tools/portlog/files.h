// Files the tool writes, and the checks that keep its outputs off its inputs.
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
// Live outputs (--save-raw, --diagnostics, captures) are LiveFiles: written
// under their own name from the first byte, in whole blocks.
//
// Any other target of either (a device, a FIFO, or a link to one) is written
// as it is; a FIFO without a reader is waited for, and said so once. No path
// is removed but a new file the tool created itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// A file written as its blocks come, each block the bytes of one write call:
// kept in memory and written out at least every half second (kLiveDelay), when
// a MiB is kept, and at close. A write error (a full disk, a FIFO whose
// reader has gone) stops the file: a regular file is cut back to its last
// whole block, so that it stays readable; the warning function is called
// once with "cannot write PATH: reason; ..." and the run goes on without the
// file.
class LiveFile {
 public:
  using Warn = std::function<void(const std::string&)>;
  static constexpr std::chrono::milliseconds kLiveDelay{500};
  static constexpr size_t kKeep = 1u << 20;

  LiveFile() = default;
  LiveFile(const LiveFile&) = delete;
  LiveFile& operator=(const LiveFile&) = delete;
  ~LiveFile();

  // Creates the file, or truncates a regular one; any other target is
  // written as it is. Errors read "cannot write PATH: reason".
  bool open(const std::string& path, Warn warn, std::string& error);
  // One whole block; nothing once the file has failed or closed.
  void write(const void* block, size_t n);
  // Writes the blocks kept when the oldest of them waited kLiveDelay.
  void flush_if_due();
  // Writes what is kept and closes the file: false when the file failed,
  // now or before.
  bool close();

  bool is_open() const { return fd_ >= 0; }
  bool failed() const { return !error_.empty(); }
  // "cannot write PATH: reason" once the file failed.
  const std::string& error() const { return error_; }

 private:
  void put(const char* data, size_t n, const std::vector<size_t>& ends);
  void flush();
  void stop(const std::string& why);

  std::string path_, error_;
  Warn warn_;
  int fd_ = -1;
  bool regular_ = false;
  uint64_t written_ = 0;                         // bytes of whole blocks in the file
  std::string kept_;                             // whole blocks not written yet
  std::vector<size_t> ends_;                     // where each of them ends in kept_
  std::chrono::steady_clock::time_point since_;  // when the oldest of them came
};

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
