/*
 * Writes output files in two ways and checks output names against the inputs and each other. An
 * OutputFile goes through open, write and finish; a step that fails reports through error and,
 * save for a half-done write in place, discards the new file. A LiveFile gathers blocks in kept_
 * and their ends in ends_, and write, flush_if_due and close send them on through flush to put,
 * where a failed write closes the file for good. In both classes an fd_ of -1 means that nothing
 * is open.
 */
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

// The message is made from the code passed in before discard runs, as closing and removing may set
// errno anew.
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
  // A name already taken draws another number, up to 100 times; any other error ends the search at
  // once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = target_ + ".portlog-" + std::to_string(random() % 1000000u);
    fd_ = create_new_file(temp_, meta);
    if (fd_ >= 0) {
      if (kind == PathKind::kRegular) adopt_meta(fd_, meta);
      return true;
    }
    if (errno != EEXIST) break;
  }
  // Kept before anything can change errno. temp_ is cleared because no file of that name was
  // created here: discard would otherwise remove somebody else's.
  const int code = errno;
  temp_.clear();
  return fail(error, code);
}

bool OutputFile::write(const void* data, size_t n, std::string& error) {
  return write_all(fd_, data, n) || fail(error, errno);
}

bool OutputFile::finish(std::string& error) {
  const int fd = fd_;
  // Given up before the close, so that fail does not close the descriptor a second time.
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
  // n above 0 here means a write failed; below 0, why is the reader's to fill. After a full copy
  // the old tail goes: 900 new bytes over 1000 old ones need the cut at 900.
  if (n > 0 || (n == 0 && !truncate_descriptor(to, total))) why = std::strerror(errno);
  if (!close_descriptor(to) && why.empty()) why = std::strerror(errno);
  if (why.empty()) return true;
  // The target is part written: the new content stays where it is whole.
  error = "cannot write " + path_ + ": " + why + "; its new content is in " + temp_;
  // Forgotten, so that discard does not remove the only whole copy.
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

LiveFile::~LiveFile() {
  warn_ = nullptr;  // nobody is left to tell
  close();
}

bool LiveFile::open(const std::string& path, Warn warn, std::string& error) {
  // A failure while closing an earlier file is reported to nobody, neither through its own
  // function nor through the new one.
  warn_ = nullptr;
  close();
  path_ = path;
  warn_ = std::move(warn);
  error_.clear();
  kept_.clear();
  ends_.clear();
  written_ = 0;
  PathKind kind;
  if (path_kind(path, kind))
    fd_ = kind == PathKind::kOther ? open_as_it_is(path) : create_or_truncate(path);
  if (fd_ < 0) {
    error = cannot_write(path, errno);
    return false;
  }
  uint64_t size;
  regular_ = regular_file_size(fd_, size);
  return true;
}

void LiveFile::write(const void* block, size_t n) {
  if (fd_ < 0 || n == 0) return;
  // Flushing first keeps the blocks in order, also when the new one is large enough to skip kept_,
  // and keeps kept_ within kKeep. The flush may fail and close the file, hence the second look at
  // fd_.
  if (!kept_.empty() && kept_.size() + n > kKeep) flush();
  if (fd_ < 0) return;
  if (n >= kKeep) {  // a large block goes out at once
    put(static_cast<const char*>(block), n, {n});
    return;
  }
  if (kept_.empty()) since_ = std::chrono::steady_clock::now();
  kept_.append(static_cast<const char*>(block), n);
  ends_.push_back(kept_.size());
  if (kept_.size() == kKeep) flush();
}

void LiveFile::flush_if_due() {
  if (fd_ >= 0 && !kept_.empty() && std::chrono::steady_clock::now() - since_ >= kLiveDelay)
    flush();
}

bool LiveFile::close() {
  if (fd_ >= 0 && !kept_.empty()) flush();
  if (fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    if (!close_descriptor(fd)) stop(cannot_write(path_, errno));
  }
  return !failed();
}

void LiveFile::flush() {
  put(kept_.data(), kept_.size(), ends_);
  kept_.clear();
  ends_.clear();
}

void LiveFile::put(const char* data, size_t n, const std::vector<size_t>& ends) {
  size_t done = 0;
  if (write_all(fd_, data, n, &done)) {
    written_ += n;
    return;
  }
  const std::string why = cannot_write(path_, errno);
  size_t whole = 0;
  // Finds the last block that went out whole: with ends 10, 30 and 60 and 45 bytes done, 30 bytes
  // are added to written_, the size a regular file is cut to.
  for (const size_t end : ends) {
    if (end > done) break;
    whole = end;
  }
  written_ += whole;
  std::string rest = "; it";
  if (regular_)  // (cut always: a failed write may not tell all it wrote)
    rest += truncate_descriptor(fd_, written_)
                ? " keeps its first " + std::to_string(written_) + " bytes, whole blocks only, and"
                : " ends in part of a block and";
  close_descriptor(fd_);
  fd_ = -1;
  error_ = why;
  if (warn_) warn_(why + rest + " is written no more");
}

void LiveFile::stop(const std::string& why) {
  error_ = why;
  if (warn_) warn_(why);
}

FileUse named_file(const std::string& what, const std::string& path) {
  FileUse use{what, path, {}, false};
  use.known = path_id(path, use.id);
  return use;
}

FileUse standard_output() {
  FileUse use{"standard output", "", {}, false};
  uint64_t size;
  // A terminal or a pipe stays unknown, so it clashes with no other file.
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
      // The path catches two outputs of one name that does not exist yet and so has no identity;
      // the identity catches two names of one file.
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
