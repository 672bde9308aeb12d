#include "platform.h"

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

FILE* stdin_binary() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  return stdin;
}

FILE* stdout_binary() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  return stdout;
}

bool is_terminal(FILE* stream) {
  return p_isatty(p_fileno(stream)) != 0;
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
  if (saved_ < 0) {
    error = "cannot duplicate standard output";
    return false;
  }
  entries_ = p_fdopen(p_dup(saved_), "wb");
  p_dup2(target, p_fileno(stdout));
  return entries_ != nullptr;
}

void LibraryOutput::restore() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  if (entries_) std::fclose(entries_);
  entries_ = nullptr;
  p_dup2(saved_, p_fileno(stdout));
  p_close(saved_);
  saved_ = -1;
  if (diagnostics_) std::fclose(diagnostics_);
  diagnostics_ = nullptr;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "portlog: %s\n", message.c_str());
  std::fprintf(stderr, "usage: portlog decode|make-sample|zip|crc16 ... (portlog --help)\n");
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "portlog: %s\n", message.c_str());
  return 2;
}

}  // namespace portlog::cli
