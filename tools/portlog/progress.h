// The progress bar that decode draws on a terminal for large inputs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace portlog::cli {

// Inputs of at least this size get a bar (when standard error is a terminal).
constexpr uint64_t kProgressMinimum = 4u << 20;

// One frame of the bar, e.g. "[#########           ]  45%  12.3/27.0 MiB".
std::string progress_line(uint64_t done, uint64_t total);

// Redraws the bar on `to` when the percentage changes; clears it at the end.
class Progress {
 public:
  Progress(FILE* to, uint64_t total) : to_(to), total_(total) {}
  void update(uint64_t done);
  void finish();

 private:
  FILE* to_;
  uint64_t total_;
  int shown_ = -1;
};

}  // namespace portlog::cli
