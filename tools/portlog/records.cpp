// Records rendered, and the ledger as the summary.
#include "records.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace portlog::cli {

// The subtraction cannot wrap, as used_ never passes the area's size. With 100 bytes of area, 90
// used and 30 asked for, 10 are free, so the area becomes max(200, 120) = 200 bytes. Growing may
// move the area, after which views taken from text() are no longer valid.
void RenderArea::grow(size_t n) {
  // By doubling: the area's zeros are written only when it grows.
  if (area_.size() - used_ < n) area_.resize(std::max(2 * area_.size(), used_ + n));
}

void RenderArea::not_rendered() {
  throw std::bad_alloc();
}

void RenderArea::append(std::string_view s) {
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (s.empty()) return;
  // `s` must not point into this same area: growing could free it before the copy below.
  grow(s.size());
  std::memcpy(area_.data() + used_, s.data(), s.size());
  used_ += s.size();
}

uint64_t entries_of(const portlog_ledger& l) {
  uint64_t n = 0;
  // Kind 0 is left out of the count.
  for (uint32_t k = 1; k < PORTLOG_ENTRY_KINDS; ++k)
    if (k != PORTLOG_ENTRY_REJECT && k != PORTLOG_ENTRY_DIAGNOSTIC) n += l.records[k];
  return n;
}

std::string summary(const portlog_ledger& l) {
  std::string s =
      "read " + std::to_string(l.fed) + " bytes: " + std::to_string(entries_of(l)) + " entries";
  // " (ITEM, ...)" for the items that are not empty.
  auto list = [&s](auto&& items) {
    // The items are gathered before the opening parenthesis is written, so a list with nothing in
    // it leaves no "()" behind.
    std::string inner = items();
    if (!inner.empty()) s += " (" + inner + ")";
  };
  list([&] {
    std::string inner;
    // Alphabetical: data, event, log, other, raw, time.
    for (const uint32_t k : {PORTLOG_ENTRY_DATA, PORTLOG_ENTRY_EVENT, PORTLOG_ENTRY_LOG,
                             PORTLOG_ENTRY_OTHER, PORTLOG_ENTRY_RAW, PORTLOG_ENTRY_TIME})
      if (l.records[k] != 0)
        inner += (inner.empty() ? "" : ", ") +
                 std::string(portlog_name(PORTLOG_NAME_KIND, int32_t(k))) + " " +
                 std::to_string(l.records[k]);
    return inner;
  });
  s += ", " + std::to_string(l.records[PORTLOG_ENTRY_REJECT]) + " rejects";
  list([&] {
    std::string inner;
    // Class 0 (misaligned common-log frames) first, then by code ascending.
    auto item = [&](uint32_t c, const std::string& name) {
      if (l.rejects[c] == 0) return;
      inner += (inner.empty() ? "" : ", ") + name + " x" + std::to_string(l.rejects[c]) + " " +
               std::to_string(l.reject_bytes[c]) + " bytes";
    };
    item(0, portlog_name(PORTLOG_NAME_REJECT, 0));
    // A class is its code negated, so counting classes down gives codes going up. The loop stops
    // at 1, since class 0 is already listed and an unsigned counter could not go below zero.
    for (uint32_t c = PORTLOG_REJECT_CLASSES - 1; c >= 1; --c)
      item(c, portlog_name(PORTLOG_NAME_REJECT, int32_t(c)));
    return inner;
  });
  s += ", " + std::to_string(l.dropped) + " bytes dropped";
  list([&] {
    std::string inner;
    // Reason 0 gets no item here.
    for (uint32_t r = 1; r < PORTLOG_DROP_REASONS; ++r)
      if (l.drops[r] != 0)
        inner += (inner.empty() ? "" : ", ") +
                 std::string(portlog_name(PORTLOG_NAME_DROP, int32_t(r))) + " x" +
                 std::to_string(l.drops[r]) + " " + std::to_string(l.drop_bytes[r]) + " bytes";
    return inner;
  });
  s += ", " + std::to_string(l.records[PORTLOG_ENTRY_DIAGNOSTIC]) + " diagnostics";
  list([&] {
    std::string inner;
    for (const uint32_t c : {PORTLOG_CLASS_LOSS, PORTLOG_CLASS_REJECT, PORTLOG_CLASS_WAITING})
      if (l.diagnostics[c] != 0)
        inner += (inner.empty() ? "" : ", ") +
                 std::string(portlog_name(PORTLOG_NAME_CLASS, int32_t(c))) + " " +
                 std::to_string(l.diagnostics[c]);
    return inner;
  });
  // Unlike the other totals, which are printed even as 0, this one appears only when bytes are
  // still waiting.
  if (l.pending != 0) s += ", " + std::to_string(l.pending) + " bytes pending";
  return s;
}

}  // namespace portlog::cli
