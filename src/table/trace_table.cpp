// The trace table: pyInitUISTraceDB, pyAddUISTraceDBItem and the portlog_table
// functions over one table type and one lookup.
#include "table/trace_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/report.h"

namespace portlog {

// Holds one reference to the table that pyInitUISTraceDB made. It is null when that allocation
// failed or after an id arrived out of order, and adds are then ignored.
portlog_table* traceTable = nullptr;
uint32_t traceCount = 0;

// Binary search, so items must be in ascending id order. Where an id occurs more than once, the
// entry probed first wins: with ids 7, 7, 7 that is the middle one.
const UISTraceDBItem* table_lookup(const portlog_table* table, uint32_t id) noexcept {
  if (table == nullptr || table->items.empty()) return nullptr;
  const UISTraceDBItem* items = table->items.data();
  // Candidates lo..hi; the probe is the middle one, the lower of two middles.
  size_t lo = 0, hi = table->items.size() - 1;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t probe = items[mid].id;
    if (probe == id) return &items[mid];
    if (id < probe) {
      // Keeps hi from wrapping below zero. Looking for 5 in ids 10, 20 gives lo 0, hi 1, mid 0,
      // and mid - 1 would become the largest size_t.
      if (mid == lo) return nullptr;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return items[lo].id == id ? &items[lo] : nullptr;
}

// The untyped pointer must really be a portlog_table. The text is written only when the id is
// found.
bool table_find(const void* table, uint32_t id, std::string_view* text) {
  const auto* t = static_cast<const portlog_table*>(table);
  const UISTraceDBItem* item = table_lookup(t, id);
  if (item == nullptr) return false;
  *text = trace_text(*t, *item);
  return true;
}

void table_retain(const portlog_table* table) noexcept {
  if (table != nullptr)
    const_cast<portlog_table*>(table)->references.fetch_add(1, std::memory_order_relaxed);
}

// fetch_sub returns the count before the subtraction, so 1 means this was the last reference. The
// acquire-release order makes the other holders' work visible before the delete.
void table_release(const portlog_table* table) noexcept {
  if (table != nullptr &&
      const_cast<portlog_table*>(table)->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete table;
}

// Sorts the caller's candidates in place and copies their texts into a new table. On failure it
// returns null and the fault points into the candidates, so they must outlive its use. The fault
// must come in with code PORTLOG_OK, since that is the test for success at the end.
portlog_table* table_build(std::vector<TraceCandidate>& candidates, TableFault& fault) {
  // Equal ids become neighbours and keep their input order, so a conflict names the later record
  // as the fault and the one before it as the earlier.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TraceCandidate& a, const TraceCandidate& b) { return a.id < b.id; });
  size_t bytes = 0;
  for (const TraceCandidate& c : candidates) bytes += c.text.size();
  auto* t = new portlog_table;
  try {
    t->items.reserve(candidates.size());
    t->texts.reserve(bytes);
    for (size_t i = 0; i < candidates.size(); ++i) {
      const TraceCandidate& c = candidates[i];
      if (c.text.size() > kTraceTextSize) {
        fault = {PORTLOG_ERROR_TEXT_TOO_LONG, &c, nullptr};
        break;
      }
      // After the sort, comparing with the last item finds every repeat. Candidates 5 "a", 3 "b",
      // 5 "a" give two items, 3 and 5.
      if (!t->items.empty() && t->items.back().id == c.id) {
        if (trace_text(*t, t->items.back()) == c.text) continue;  // the same text again
        fault = {PORTLOG_ERROR_DUPLICATE_ID, &c, &candidates[i - 1]};
        break;
      }
      t->items.push_back({c.id, uint32_t(c.text.size()), t->texts.size()});
      t->texts.insert(t->texts.end(), c.text.begin(), c.text.end());
    }
  } catch (...) {
    delete t;
    throw;
  }
  if (fault.code == PORTLOG_OK) return t;
  delete t;
  return nullptr;
}

}  // namespace portlog

using namespace portlog;

extern "C" {

// The old table is released before the new one is reserved, so this holder does not keep both. The
// global is set only once both reservations succeed.
PORTLOG_API void pyInitUISTraceDB(uint32_t capacity) {
  table_release(traceTable);
  // A table of no entries is present all the same, and refuses every add.
  // Its storage is taken whole, as for `capacity` texts of the most bytes an
  // entry keeps, so that adds never fail.
  traceTable = nullptr;
  try {
    auto* t = new portlog_table;
    try {
      t->items.reserve(capacity);
      t->texts.reserve(size_t(capacity) * kTraceTextSize);
    } catch (const std::bad_alloc&) {
      delete t;
      throw;
    }
    t->capacity = capacity;
    traceTable = t;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  print_line("dll version V1.0.1");
  traceCount = 0;
}

PORTLOG_API void pyAddUISTraceDBItem(uint32_t id, const char* text, uint32_t length) {
  portlog_table* t = traceTable;
  if (t == nullptr || t->items.size() >= t->capacity) return;
  // Equal ids pass; a smaller one would break the order table_lookup needs, so the whole table is
  // dropped.
  if (!t->items.empty() && id < t->items.back().id) {
    print_line("error! now id %x, old id %x\r\n", id, t->items.back().id);
    table_release(t);  // traceCount stays
    traceTable = nullptr;
    return;
  }
  // The cut keeps each entry within its reserved share of kTraceTextSize bytes.
  const uint32_t stored = text == nullptr ? 0 : length < kTraceTextSize ? length : kTraceTextSize;
  // The storage was taken when the table was made: neither insert grows it.
  t->items.push_back({id, text == nullptr ? 0 : length, t->texts.size()});
  t->texts.insert(t->texts.end(), text, text + stored);
  traceCount = uint32_t(t->items.size());
}

// Writes the table only on success, and failed_id only when table_build reports a fault.
PORTLOG_API int32_t portlog_table_create(const portlog_trace_entry* entries, uint32_t count,
                                         portlog_table** table, uint32_t* failed_id) {
  if (table == nullptr || (entries == nullptr && count != 0)) return PORTLOG_ERROR_ARGUMENT;
  for (uint32_t i = 0; i < count; ++i)
    if (entries[i].text == nullptr && entries[i].length != 0) return PORTLOG_ERROR_ARGUMENT;
  try {
    // Each text up to its NUL.
    std::vector<TraceCandidate> candidates;
    candidates.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      const portlog_trace_entry& e = entries[i];
      // The search stops at the given length, so a text needs no NUL: "ab", NUL, "cd" with length
      // 5 gives 2.
      const void* nul = e.length != 0 ? std::memchr(e.text, 0, e.length) : nullptr;
      const uint32_t n =
          nul != nullptr ? uint32_t(static_cast<const char*>(nul) - e.text) : e.length;
      candidates.push_back({e.id, {e.text != nullptr ? e.text : "", n}});
    }
    TableFault fault;
    portlog_table* t = table_build(candidates, fault);
    if (t == nullptr) {
      if (failed_id != nullptr) *failed_id = fault.at->id;
      return fault.code;
    }
    *table = t;
    return PORTLOG_OK;
  } catch (const std::bad_alloc&) {
    return PORTLOG_ERROR_MEMORY;
  }
}

PORTLOG_API void portlog_table_release(portlog_table* table) {
  table_release(table);
}

// Repeated entries merged by table_build count once, so this can be less than the number passed
// in.
PORTLOG_API uint32_t portlog_table_count(const portlog_table* table) {
  return table != nullptr ? uint32_t(table->items.size()) : 0;
}

// The returned pointer leads into the table's own storage and is good only while the table lives.
// Texts are packed without an added terminator, so callers need the length.
PORTLOG_API int32_t portlog_table_find(const portlog_table* table, uint32_t id, const char** text,
                                       uint32_t* length) {
  const UISTraceDBItem* item = table_lookup(table, id);
  if (item == nullptr) return 0;
  if (text != nullptr) *text = table->texts.data() + item->at;
  if (length != nullptr) *length = item->length;
  return 1;
}

// The index follows ascending id order, not the order in which entries were given to
// portlog_table_create.
PORTLOG_API int32_t portlog_table_entry(const portlog_table* table, uint32_t index, uint32_t* id,
                                        const char** text, uint32_t* length) {
  if (table == nullptr || index >= table->items.size()) return 0;
  const UISTraceDBItem& item = table->items[index];
  if (id != nullptr) *id = item.id;
  if (text != nullptr) *text = table->texts.data() + item.at;
  if (length != nullptr) *length = item.length;
  return 1;
}

}  // extern "C"
