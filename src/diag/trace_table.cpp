// pyInitUISTraceDB, pyAddUISTraceDBItem and prvTraceLookup.
#include "diag/trace_table.h"

#include <cstdlib>
#include <cstring>

#include "core/buffers.h"
#include "core/report.h"
#include "portlog.h"

namespace portlog {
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

extern "C" {

PORTLOG_API void pyInitUISTraceDB(uint32_t capacity) {
  std::free(traceTable);
  // A table of no entries is present all the same, and refuses every add.
  traceTable = static_cast<UISTraceDBItem*>(
      std::malloc(size_t(capacity ? capacity : 1) * sizeof(UISTraceDBItem)));
  traceCapacity = traceTable != nullptr ? capacity : 0;
  report("dll version V1.0.1");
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
    report("error! now id %x, old id %x\r\n", unsigned(id),
           unsigned(traceTable[traceCount - 1].id));
    std::free(traceTable);  // traceCount stays
    traceTable = nullptr;
    return;
  }
  ++traceCount;
}

}  // extern "C"
