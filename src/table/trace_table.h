// Trace identifier tables: format texts named by 32-bit identifiers.
//
// The exported table functions keep one process-wide table, filled by the
// tool in ascending order and searched by halving (UISTraceDBItem,
// prvTraceLookup). A portlog_table is built once from entries in any order,
// sorted, and then only read, by any number of streams and threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/buffers.h"
#include "portlog.h"

namespace portlog {

constexpr uint32_t kTraceTextSize = 1024;

struct UISTraceDBItem {
  uint32_t id;
  uint32_t length;            // the number of text bytes the tool passed
  char text[kTraceTextSize];  // the first min(length, 1024) of them
};

// The exported table functions' process-wide table and its entry count.
extern UISTraceDBItem* traceTable;
extern uint32_t traceCount;

// The entry with this identifier, or null (also while the table is absent).
const UISTraceDBItem* prvTraceLookup(uint32_t id) noexcept;

// An entry's text: its stored bytes, never more than the field holds.
inline std::string_view trace_text(const UISTraceDBItem& item) {
  return {item.text, item.length < kTraceTextSize ? item.length : kTraceTextSize};
}

// A portlog_table's text for an identifier, for a stream's lookup.
bool table_find(const void* table, uint32_t id, std::string_view* text);

// A stream's reference to its table; the last release frees it.
void table_retain(const portlog_table* table) noexcept;
void table_release(const portlog_table* table) noexcept;

}  // namespace portlog
