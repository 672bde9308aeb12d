// The trace identifier table: format texts named by 32-bit identifiers, filled
// by the tool in ascending order and searched by halving.
#pragma once

#include <cstdint>
#include <string_view>

namespace portlog {

constexpr uint32_t kTraceTextSize = 1024;

struct UISTraceDBItem {
  uint32_t id;
  uint32_t length;            // the number of text bytes the tool passed
  char text[kTraceTextSize];  // the first min(length, 1024) of them
};

// The entry with this identifier, or null (also while the table is absent).
const UISTraceDBItem* prvTraceLookup(uint32_t id) noexcept;

// An entry's text: its stored bytes, never more than the field holds.
inline std::string_view trace_text(const UISTraceDBItem& item) {
  return {item.text, item.length < kTraceTextSize ? item.length : kTraceTextSize};
}

}  // namespace portlog
