/*
 * Points the file descriptor behind stdout at a temporary file while a callback runs, then
 * restores it and reads the file back. Working on the descriptor also catches output that bypasses
 * stdio. The portable_ macros give Windows and POSIX calls one name.
 */
#include "capture.h"

#include <gtest/gtest.h>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define portable_getpid _getpid
#define portable_dup _dup
#define portable_dup2 _dup2
#define portable_close _close
#define portable_fileno _fileno
#else
#include <unistd.h>
#define portable_getpid getpid
#define portable_dup dup
#define portable_dup2 dup2
#define portable_close close
#define portable_fileno fileno
#endif

namespace portlog::test {

std::string capture_stdout(const std::function<void()>& fn) {
  static int counter = 0;
  // Named for this process too: test programs run at once share the directory.
  const std::string path = testing::TempDir() + "portlog_stdout_" +
                           std::to_string(portable_getpid()) + "_" + std::to_string(++counter);
  // Text buffered earlier must reach the real output now, or it would land in the file.
  std::fflush(stdout);
  FILE* file = std::fopen(path.c_str(), "wb+");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    fn();
    return {};
  }
  const int saved = portable_dup(portable_fileno(stdout));
  portable_dup2(portable_fileno(file), portable_fileno(stdout));
  fn();
  // Pushed out while the descriptor still leads to the file; later it would go to the real output.
  std::fflush(stdout);
  portable_dup2(saved, portable_fileno(stdout));
  portable_close(saved);

  std::string out;
  std::fseek(file, 0, SEEK_SET);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.append(chunk, n);
  std::fclose(file);
  std::remove(path.c_str());
  return out;
}

}  // namespace portlog::test
