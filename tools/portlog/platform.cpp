#include "platform.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define p_dup _dup
#define p_dup2 _dup2
#define p_close _close
#define p_fileno _fileno
#define p_fdopen _fdopen
#define p_isatty _isatty
#else
#include <unistd.h>
#define p_dup dup
#define p_dup2 dup2
#define p_close close
#define p_fileno fileno
#define p_fdopen fdopen
#define p_isatty isatty
#endif

namespace portlog::cli {
namespace {

// Windows keeps a text/binary mode per descriptor; a duplicate takes the
// mode of its original, so every descriptor the tool writes through is set.
void binary_descriptor([[maybe_unused]] int fd) {
#ifdef _WIN32
  _setmode(fd, _O_BINARY);
#endif
}

}  // namespace

void binary_stdio() {
  binary_descriptor(p_fileno(stdin));
  binary_descriptor(p_fileno(stdout));
  binary_descriptor(p_fileno(stderr));
}

bool is_terminal(FILE* stream) {
  return p_isatty(p_fileno(stream)) != 0;
}

bool regular_file_size(FILE* stream, uint64_t& size) {
#ifdef _WIN32
  struct _stat64 st;
  if (_fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
#else
  struct stat st;
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return false;
#endif
  size = uint64_t(st.st_size);
  return true;
}

bool LibraryOutput::redirect(const std::string& diagnostics_path, std::string& error) {
  std::fflush(stdout);
  int target = p_fileno(stderr);
  if (!diagnostics_path.empty()) {
    diagnostics_ = std::fopen(diagnostics_path.c_str(), "wb");
    if (diagnostics_ == nullptr) {
      error = "cannot write " + diagnostics_path;
      return false;
    }
    target = p_fileno(diagnostics_);
  }
  saved_ = p_dup(p_fileno(stdout));
  const int copy = saved_ < 0 ? -1 : p_dup(saved_);
  if (copy < 0 || (entries_ = p_fdopen(copy, "wb")) == nullptr) {
    if (copy >= 0) p_close(copy);
    error = "cannot duplicate standard output";
    return false;
  }
  binary_descriptor(copy);
  if (p_dup2(target, p_fileno(stdout)) < 0) {
    error = "cannot redirect standard output";
    return false;
  }
  binary_descriptor(p_fileno(stdout));
  return true;
}

bool LibraryOutput::restore() {
  bool ok = true;
  if (entries_) {
    ok = std::fflush(entries_) == 0 && std::ferror(entries_) == 0;
    ok = std::fclose(entries_) == 0 && ok;
    entries_ = nullptr;
  }
  if (saved_ >= 0) {
    std::fflush(stdout);
    p_dup2(saved_, p_fileno(stdout));
    p_close(saved_);
    saved_ = -1;
  }
  if (diagnostics_) std::fclose(diagnostics_);
  diagnostics_ = nullptr;
  return ok;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "portlog: %s (see portlog --help)\n", message.c_str());
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "portlog: %s\n", message.c_str());
  return 2;
}

}  // namespace portlog::cli
