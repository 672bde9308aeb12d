// pyInitUISTraceDB, pyAddUISTraceDBItem and prvTraceLookup; portlog_table.
#include "table/trace_table.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/buffers.h"
#include "core/report.h"
#include "portlog.h"

namespace portlog {

UISTraceDBItem* traceTable = nullptr;
uint32_t traceCount = 0;

namespace {

// The number of entries the table was created for; adds beyond it are refused.
uint32_t traceCapacity = 0;

}  // namespace

const UISTraceDBItem* prvTraceLookup(uint32_t id) noexcept {
  if (traceTable == nullptr || traceCount == 0) return nullptr;
  // Candidates lo..hi; the probe is the middle one, the lower of two middles.
  uint32_t lo = 0, hi = traceCount - 1;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint32_t probe = traceTable[mid].id;
    if (probe == id) return &traceTable[mid];
    if (id < probe) {
      if (mid == lo) return nullptr;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return traceTable[lo].id == id ? &traceTable[lo] : nullptr;
}

}  // namespace portlog

using namespace portlog;

// An immutable table: entries sorted by identifier, texts in one block.
struct portlog_table {
  struct Item {
    uint32_t id;
    uint32_t length;
    size_t at;  // the text's first byte in `texts`
  };
  std::atomic<uint32_t> references{1};
  std::vector<Item> items;
  std::vector<char> texts;

  const Item* find(uint32_t id) const {
    const auto it = std::lower_bound(items.begin(), items.end(), id,
                                     [](const Item& item, uint32_t key) { return item.id < key; });
    return it != items.end() && it->id == id ? &*it : nullptr;
  }
  std::string_view text(const Item& item) const { return {texts.data() + item.at, item.length}; }
};

namespace portlog {

bool table_find(const void* table, uint32_t id, std::string_view* text) {
  const auto* t = static_cast<const portlog_table*>(table);
  const portlog_table::Item* item = t->find(id);
  if (item == nullptr) return false;
  *text = t->text(*item);
  return true;
}

void table_retain(const portlog_table* table) noexcept {
  if (table != nullptr)
    const_cast<portlog_table*>(table)->references.fetch_add(1, std::memory_order_relaxed);
}

void table_release(const portlog_table* table) noexcept {
  if (table != nullptr &&
      const_cast<portlog_table*>(table)->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete table;
}

}  // namespace portlog

extern "C" {

PORTLOG_API void pyInitUISTraceDB(uint32_t capacity) {
  std::free(traceTable);
  // A table of no entries is present all the same, and refuses every add.
  traceTable = static_cast<UISTraceDBItem*>(
      std::malloc(size_t(capacity ? capacity : 1) * sizeof(UISTraceDBItem)));
  traceCapacity = traceTable != nullptr ? capacity : 0;
  print_line("dll version V1.0.1");
  traceCount = 0;
}

PORTLOG_API void pyAddUISTraceDBItem(uint32_t id, const char* text, uint32_t length) {
  if (traceTable == nullptr || traceCount >= traceCapacity) return;
  UISTraceDBItem& item = traceTable[traceCount];
  item.id = id;
  item.length = length;
  const uint32_t stored = length < kTraceTextSize ? length : kTraceTextSize;
  if (text != nullptr && stored != 0) std::memcpy(item.text, text, stored);
  if (text == nullptr) item.length = 0;
  if (traceCount > 0 && id < traceTable[traceCount - 1].id) {
    print_line("error! now id %x, old id %x\r\n", id, traceTable[traceCount - 1].id);
    std::free(traceTable);  // traceCount stays
    traceTable = nullptr;
    return;
  }
  ++traceCount;
}

PORTLOG_API int32_t portlog_table_create(const portlog_trace_entry* entries, uint32_t count,
                                         portlog_table** table, uint32_t* failed_id) {
  if (table == nullptr || (entries == nullptr && count != 0)) return PORTLOG_ERROR_ARGUMENT;
  for (uint32_t i = 0; i < count; ++i)
    if (entries[i].text == nullptr && entries[i].length != 0) return PORTLOG_ERROR_ARGUMENT;
  try {
    // Each text up to its NUL; sorted by identifier, compared unsigned.
    std::vector<portlog_trace_entry> sorted(entries, entries + count);
    for (portlog_trace_entry& e : sorted) {
      const void* nul = e.length != 0 ? std::memchr(e.text, 0, e.length) : nullptr;
      if (nul != nullptr) e.length = uint32_t(static_cast<const char*>(nul) - e.text);
    }
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const portlog_trace_entry& a, const portlog_trace_entry& b) { return a.id < b.id; });
    auto* t = new portlog_table;
    auto fail = [&](int32_t code, uint32_t id) {
      delete t;
      if (failed_id != nullptr) *failed_id = id;
      return code;
    };
    for (const portlog_trace_entry& e : sorted) {
      if (e.length > kTraceTextSize) return fail(PORTLOG_ERROR_TEXT_TOO_LONG, e.id);
      const std::string_view text(e.text != nullptr ? e.text : "", e.length);
      if (!t->items.empty() && t->items.back().id == e.id) {
        if (t->text(t->items.back()) != text) return fail(PORTLOG_ERROR_DUPLICATE_ID, e.id);
        continue;  // the same text again
      }
      t->items.push_back({e.id, e.length, t->texts.size()});
      t->texts.insert(t->texts.end(), text.begin(), text.end());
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

PORTLOG_API uint32_t portlog_table_count(const portlog_table* table) {
  return table != nullptr ? uint32_t(table->items.size()) : 0;
}

PORTLOG_API int32_t portlog_table_find(const portlog_table* table, uint32_t id, const char** text,
                                       uint32_t* length) {
  if (table == nullptr) return 0;
  const portlog_table::Item* item = table->find(id);
  if (item == nullptr) return 0;
  if (text != nullptr) *text = table->texts.data() + item->at;
  if (length != nullptr) *length = item->length;
  return 1;
}

}  // extern "C"
