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

// Draws the bar on `to` when the percentage changes. Whatever else is written
// to the terminal is written with the bar hidden: it is drawn again at the
// next update.
class Progress {
 public:
  Progress(FILE* to, uint64_t total) : to_(to), total_(total) {}
  void update(uint64_t done);
  // Clears the bar's line.
  void hide();
  // Leaves the bar as it stands and ends its line (an interrupted run).
  void end_line();

 private:
  FILE* to_;
  uint64_t total_;
  int shown_ = -1;  // the percentage on the screen; -1: none
};

}  // namespace portlog::cli
