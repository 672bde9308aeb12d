// Trace identifier tables: format texts named by 32-bit identifiers.
//
// One table type serves both ways of decoding. The exported table functions
// fill the process-wide table (traceTable) in ascending order, one entry a
// call, as the tool gives them; a portlog_table is built once from entries
// in any order, sorted, and then only read, by any number of streams and
// threads. Both are searched by the one lookup below.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "portlog.h"

namespace portlog {

constexpr uint32_t kTraceTextSize = PORTLOG_TRACE_TEXT_SIZE;

struct UISTraceDBItem {
  uint32_t id;
  uint32_t length;  // the number of text bytes given (the exported functions keep at most 1024)
  size_t at;        // the first of them in the table's texts
};

// Storage from the C heap: a block that cannot be obtained is a bad_alloc,
// never the end of the process (as a failed operator new may be under a
// sanitizer), so that a table too large leaves the table absent.
template <typename T>
struct HeapAllocator {
  using value_type = T;
  HeapAllocator() = default;
  template <typename U>
  HeapAllocator(const HeapAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = n <= SIZE_MAX / sizeof(T) ? std::malloc(n * sizeof(T)) : nullptr;
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  bool operator==(const HeapAllocator&) const { return true; }
};

}  // namespace portlog

struct portlog_table {
  std::atomic<uint32_t> references{1};
  // In ascending order of identifier.
  std::vector<portlog::UISTraceDBItem, portlog::HeapAllocator<portlog::UISTraceDBItem>> items;
  std::vector<char, portlog::HeapAllocator<char>> texts;
  // The exported functions' table: the entries it takes (adds beyond are
  // refused). Its identifiers may repeat; a portlog_table's never do.
  uint32_t capacity = 0;
};

namespace portlog {

// The exported table functions' process-wide table, and the number of
// entries it was given (which outlives the table: pyCommonlogInit reports it).
extern portlog_table* traceTable;
extern uint32_t traceCount;

// The one lookup: the entry with this identifier, found by halving (the
// probe is the middle candidate, the lower of two middles; of equal
// identifiers the first probe that matches wins), or null, also for a null
// table.
const UISTraceDBItem* table_lookup(const portlog_table* table, uint32_t id) noexcept;

// The lookup in the exported functions' table.
inline const UISTraceDBItem* prvTraceLookup(uint32_t id) noexcept {
  return table_lookup(traceTable, id);
}

// An entry's text: its stored bytes, never more than the table holds.
inline std::string_view trace_text(const portlog_table& table, const UISTraceDBItem& item) {
  return {table.texts.data() + item.at,
          item.length < kTraceTextSize ? item.length : kTraceTextSize};
}

// A table's text for an identifier, for a stream's lookup.
bool table_find(const void* table, uint32_t id, std::string_view* text);

// A stream's reference to its table; the last release frees it.
void table_retain(const portlog_table* table) noexcept;
void table_release(const portlog_table* table) noexcept;

// A candidate entry of a table being built: an identifier, its text (up to
// its NUL), and where it came from (a catalogue's line).
struct TraceCandidate {
  uint32_t id;
  std::string_view text;
  uint32_t line = 0;
};

// Why candidates make no table: the first fault in ascending order of
// identifier, with the candidates at fault.
struct TableFault {
  int32_t code = PORTLOG_OK;  // PORTLOG_ERROR_DUPLICATE_ID or PORTLOG_ERROR_TEXT_TOO_LONG
  const TraceCandidate* at = nullptr;
  const TraceCandidate* earlier = nullptr;  // DUPLICATE_ID: the other text's candidate
};

// Builds a table of the candidates, which it sorts (stably, by identifier);
// one identifier given twice with the same text is kept once. Null with
// `fault` set when they make none. Throws std::bad_alloc.
portlog_table* table_build(std::vector<TraceCandidate>& candidates, TableFault& fault);

}  // namespace portlog
