/*
 * Turns byte counts into a one-line bar and redraws it in place after a carriage return, writing
 * only when the percentage differs from shown_.
 */
#include "progress.h"

#include <cstdint>

namespace portlog::cli {
namespace {

constexpr int kWidth = 20;

// Whole percent, rounded down: 100 only when everything is done.
int percent(uint64_t done, uint64_t total) {
  // Also keeps a total of 0 from being divided by.
  if (done >= total) return 100;
  // Large counts divide first, as done * 100 would overflow; total is larger still, so total / 100
  // is not 0.
  const uint64_t p = done <= UINT64_MAX / 100 ? done * 100 / total : done / (total / 100);
  return p > 99 ? 99 : int(p);
}

}  // namespace

std::string progress_line(uint64_t done, uint64_t total) {
  if (done > total) done = total;
  const int pct = percent(done, total);
  // 45 percent fills 45 * 20 / 100 = 9 cells.
  const int filled = pct * kWidth / 100;
  std::string bar =
      "[" + std::string(size_t(filled), '#') + std::string(size_t(kWidth - filled), ' ');
  char tail[64];
  std::snprintf(tail, sizeof tail, "] %3d%%  %.1f/%.1f MiB", pct, double(done) / 1048576.0,
                double(total) / 1048576.0);
  return bar + tail;
}

void Progress::update(uint64_t done) {
  const int pct = percent(done, total_);
  if (pct == shown_) return;
  shown_ = pct;
  std::fprintf(to_, "\r%s", progress_line(done, total_).c_str());
  std::fflush(to_);
}

void Progress::hide() {
  if (shown_ < 0) return;
  std::fprintf(to_, "\r%s\r", std::string(progress_line(total_, total_).size(), ' ').c_str());
  std::fflush(to_);
  shown_ = -1;
}

void Progress::end_line() {
  if (shown_ < 0) return;
  std::fputs("\n", to_);
  std::fflush(to_);
  shown_ = -1;
}

}  // namespace portlog::cli
