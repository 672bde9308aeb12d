// Records rendered, and a stream's byte ledger as the summary line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portlog.h"

namespace portlog::cli {

// Text gathered in one area, which grows as it needs: records rendered
// straight into its room to spare, so each byte of a line is written once,
// and other text appended.
class RenderArea {
 public:
  RenderArea() = default;
  // (A copy holds the text only, not the room to spare.)
  RenderArea(const RenderArea& from)
      : area_(from.area_.begin(), from.area_.begin() + ptrdiff_t(from.used_)), used_(from.used_) {}
  RenderArea& operator=(const RenderArea& from) {
    if (this != &from) *this = RenderArea(from);
    return *this;
  }
  // (What is moved from is left empty.)
  RenderArea(RenderArea&& from) noexcept
      : area_(std::move(from.area_)), used_(std::exchange(from.used_, 0)) {}
  RenderArea& operator=(RenderArea&& from) noexcept {
    area_ = std::move(from.area_);
    used_ = std::exchange(from.used_, 0);
    return *this;
  }

  // Appends the rendering of `record` (its head and payload). Throws
  // std::bad_alloc when the library cannot render it: a record a stream wrote
  // always renders. (Inline: it is called for every record shown.)
  void render(const portlog_entry& record, const portlog_render_options& o) {
    const uint64_t need = PORTLOG_RENDER_SIZE(uint64_t(record.length) + o.input_length);
    if (area_.size() - used_ < need) grow(need);
    uint32_t n = 0;
    if (portlog_entry_render(&record, &o, area_.data() + used_, uint32_t(need), &n) != PORTLOG_OK)
      not_rendered();
    used_ += n;
  }
  void append(std::string_view s);
  RenderArea& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  std::string_view text() const { return {area_.data(), used_}; }
  const char* data() const { return area_.data(); }
  size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  void clear() { used_ = 0; }

 private:
  // At least `n` bytes of room after the text.
  void grow(size_t n);
  [[noreturn]] static void not_rendered();

  std::vector<char> area_;
  size_t used_ = 0;
};

// The ledger in one line: "read N bytes: E entries (KIND n, ...), R rejects
// (CODE xn B bytes, ...), D bytes dropped (REASON xn B bytes, ...), G
// diagnostics".
std::string summary(const portlog_ledger& l);

// The number of entries: records other than rejects and diagnostics.
uint64_t entries_of(const portlog_ledger& l);

}  // namespace portlog::cli
