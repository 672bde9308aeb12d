#include "files.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

namespace portlog::cli {

namespace {

std::string cannot_write(const std::string& path, int code) {
  return "cannot write " + path + ": " + std::strerror(code);
}

// A target written as it is: a FIFO without a reader is waited for, and the
// wait said once on standard error.
int open_as_it_is(const std::string& path) {
  return open_existing_writing(path, [&path] {
    const std::string note = "portlog: waiting for a reader of " + path + "\n";
    write_all(2, note.data(), note.size());
  });
}

}  // namespace

bool OutputFile::fail(std::string& error, int code) {
  error = cannot_write(path_, code);
  discard();
  return false;
}

bool OutputFile::open(const std::string& path, std::string& error) {
  discard();
  path_ = path;
  in_place_ = false;
  PathKind kind;
  if (!path_kind(path, kind)) return fail(error, errno);
  if (kind == PathKind::kOther) {
    fd_ = open_as_it_is(path);
    return fd_ >= 0 || fail(error, errno);
  }
  target_ = resolved_path(path);
  FileMeta meta;  // of the file replaced, or a new file's
  if (kind == PathKind::kRegular && !file_meta(target_, meta)) return fail(error, errno);
  in_place_ = meta.links > 1;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = target_ + ".portlog-" + std::to_string(random() % 1000000u);
    fd_ = create_new_file(temp_, meta);
    if (fd_ >= 0) {
      if (kind == PathKind::kRegular) adopt_meta(fd_, meta);
      return true;
    }
    if (errno != EEXIST) break;
  }
  const int code = errno;
  temp_.clear();
  return fail(error, code);
}

bool OutputFile::write(const void* data, size_t n, std::string& error) {
  return write_all(fd_, data, n) || fail(error, errno);
}

bool OutputFile::finish(std::string& error) {
  const int fd = fd_;
  fd_ = -1;
  if (!close_descriptor(fd)) return fail(error, errno);
  if (temp_.empty()) return true;
  if (in_place_) {
    if (!write_in_place(error)) return false;
    remove_file(temp_);
  } else if (!replace_file(temp_, target_)) {
    return fail(error, errno);
  }
  temp_.clear();
  return true;
}

// The complete new file written over the target, which keeps its names,
// owner and permissions.
bool OutputFile::write_in_place(std::string& error) {
  const int from = open_reading(temp_);
  if (from < 0) return fail(error, errno);
  const std::unique_ptr<Source> in = descriptor_source(from);
  const int to = open_existing_writing(target_, [] {});
  if (to < 0) return fail(error, errno);  // the target is as it was
  std::vector<uint8_t> piece(1u << 20);
  uint64_t total = 0;
  std::string why;
  int64_t n;
  while ((n = in->read(piece.data(), piece.size(), why)) > 0 &&
         write_all(to, piece.data(), size_t(n)))
    total += uint64_t(n);
  if (n > 0 || (n == 0 && !truncate_descriptor(to, total))) why = std::strerror(errno);
  if (!close_descriptor(to) && why.empty()) why = std::strerror(errno);
  if (why.empty()) return true;
  // The target is part written: the new content stays where it is whole.
  error = "cannot write " + path_ + ": " + why + "; its new content is in " + temp_;
  temp_.clear();
  return false;
}

void OutputFile::discard() {
  if (fd_ >= 0) close_descriptor(fd_);
  fd_ = -1;
  if (!temp_.empty()) remove_file(temp_);
  temp_.clear();
}

bool write_whole_file(const std::string& path, const void* data, size_t n, std::string& error) {
  OutputFile f;
  return f.open(path, error) && f.write(data, n, error) && f.finish(error);
}

FileUse named_file(const std::string& what, const std::string& path) {
  FileUse use{what, path, {}, false};
  use.known = path_id(path, use.id);
  return use;
}

FileUse standard_output() {
  FileUse use{"standard output", "", {}, false};
  uint64_t size;
  use.known = regular_file_size(1, size) && file_id(1, use.id);
  return use;
}

bool check_outputs(const std::vector<FileUse>& outputs, const std::vector<FileUse>& reads,
                   std::string& error) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const FileUse& out = outputs[i];
    for (const FileUse& read : reads)
      if (out.known && read.known && out.id == read.id) {
        error = out.what + " names " + read.what;
        return false;
      }
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      const FileUse& other = outputs[j];
      if ((!out.path.empty() && out.path == other.path) ||
          (out.known && other.known && out.id == other.id)) {
        error = out.what + " and " + other.what + " name the same file";
        return false;
      }
    }
  }
  return true;
}

}  // namespace portlog::cli
