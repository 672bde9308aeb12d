// Records rendered, and a stream's byte ledger as the summary line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "portlog.h"

namespace portlog::cli {

// Renderings of records gathered in one area, which grows as they need.
struct RenderArea {
  std::vector<char> area;
  size_t used = 0;
  // Appends the rendering of `record` (its head and payload). Throws
  // std::bad_alloc when the library cannot render it: a record a stream wrote
  // always renders.
  void render(const portlog_entry& record, const portlog_render_options& o);
  std::string_view text() const { return {area.data(), used}; }
  void clear() { used = 0; }
  // Appends what is gathered to `to` and empties the area.
  void move_to(std::string& to);
};

// The ledger in one line: "read N bytes: E entries (KIND n, ...), R rejects
// (CODE xn B bytes, ...), D bytes dropped (REASON xn B bytes, ...), G
// diagnostics".
std::string summary(const portlog_ledger& l);

// The number of entries: records other than rejects and diagnostics.
uint64_t entries_of(const portlog_ledger& l);

}  // namespace portlog::cli
