#include "files.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "platform.h"

namespace portlog::cli {

bool OutputFile::fail(std::string& error, int code) {
  error = "cannot write " + path_ + ": " + std::strerror(code);
  discard();
  return false;
}

bool OutputFile::open(const std::string& path, std::string& error) {
  discard();
  path_ = path;
  PathKind kind;
  if (!path_kind(path, kind)) return fail(error, errno);
  if (kind == PathKind::kOther) {
    fd_ = open_existing_writing(path);
    return fd_ >= 0 || fail(error, errno);
  }
  target_ = resolved_path(path);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = target_ + ".portlog-" + std::to_string(random() % 1000000u);
    fd_ = create_new_file(temp_);
    if (fd_ >= 0) return true;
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
  if (!close_descriptor(fd)) {
    fd_ = -1;
    return fail(error, errno);
  }
  if (!temp_.empty() && !replace_file(temp_, target_)) return fail(error, errno);
  temp_.clear();
  return true;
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

}  // namespace portlog::cli
