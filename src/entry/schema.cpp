/*
 * Offers the layout tables to C callers and reads records through them. A caller takes the field
 * list of a protocol and kind, then reads a record's values by index into that same list; both
 * steps use one table lookup, so the indexes agree. A separate call picks out just the source,
 * level and text. Byte results point into the caller's record, so they last only as long as it
 * does.
 */
#include "entry/schema.h"

#include <cstring>

namespace portlog::entry {

const Layout* layout_of(uint32_t protocol, uint32_t kind) noexcept {
  if (protocol < PORTLOG_PROTOCOL_COMMON || protocol > PORTLOG_PROTOCOL_DIAG) return nullptr;
  // Within these bounds the table can still hold null, as for kind 0, so callers test the result.
  if (kind >= PORTLOG_ENTRY_KINDS) return nullptr;
  return layouts::kLayouts[protocol - PORTLOG_PROTOCOL_COMMON][kind];
}

}  // namespace portlog::entry

using namespace portlog::entry;

namespace {

// The published fields: the named rows of every layout, side by side.
constexpr uint32_t kMostFields = 16;
struct Fields {
  // The copy is unbounded, so kMostFields must cover the longest layout, now the 13 fields of a
  // SoC log.
  portlog_field of[4][PORTLOG_ENTRY_KINDS][kMostFields];
  Fields() : of() {
    for (uint32_t p = 0; p < 4; ++p)
      for (uint32_t k = 0; k < PORTLOG_ENTRY_KINDS; ++k)
        if (const Layout* l = layout_of(p + PORTLOG_PROTOCOL_COMMON, k))
          for (uint32_t i = 0; i < l->fields; ++i) of[p][k][i] = l->rows[i].field;
  }
};

}  // namespace

extern "C" {

PORTLOG_API int32_t portlog_schema(uint32_t protocol, uint32_t kind, const portlog_field** fields,
                                   uint32_t* count) {
  const Layout* l = layout_of(protocol, kind);
  if (l == nullptr || fields == nullptr || count == nullptr) return PORTLOG_ERROR_ARGUMENT;
  // Built once, on the first valid call, and kept, so the returned pointer stays good.
  static const Fields all;
  *fields = all.of[protocol - PORTLOG_PROTOCOL_COMMON][kind];
  *count = l->fields;
  return PORTLOG_OK;
}

PORTLOG_API int32_t portlog_entry_value(const portlog_entry* record, uint32_t index, uint32_t flags,
                                        portlog_value* value) {
  if (record == nullptr || value == nullptr || (flags & ~PORTLOG_RENDER_NO_STAMPS) != 0)
    return PORTLOG_ERROR_ARGUMENT;
  const Layout* l = layout_of(record->protocol, record->kind);
  // Unnamed rows are out of reach: a SoC reject has 5 rows but 4 fields, so index 4 is refused.
  if (l == nullptr || index >= l->fields) return PORTLOG_ERROR_ARGUMENT;
  value_of(*record, l->rows[index], flags, *value);
  return PORTLOG_OK;
}

PORTLOG_API int32_t portlog_entry_traits(const portlog_entry* record, portlog_traits* traits) {
  if (record == nullptr || traits == nullptr) return PORTLOG_ERROR_ARGUMENT;
  portlog_traits& t = *traits;
  t = {};
  const portlog_entry& e = *record;
  const uint8_t* payload = reinterpret_cast<const uint8_t*>(&e) + PORTLOG_ENTRY_HEAD_SIZE;
  if (e.kind == PORTLOG_ENTRY_TIME) {
    t.text = payload;
    t.text_length = e.length;
    return PORTLOG_OK;
  }
  if (e.kind != PORTLOG_ENTRY_LOG && e.kind != PORTLOG_ENTRY_RAW) return PORTLOG_OK;
  const SourceTag* tag = e.protocol == PORTLOG_PROTOCOL_COMMON ? &e.v.common.tag
                         : e.protocol == PORTLOG_PROTOCOL_HOST ? &e.v.host.tag
                         : e.protocol == PORTLOG_PROTOCOL_DIAG ? &e.v.diag.tag
                                                               : nullptr;
  if (tag != nullptr) {
    // Only trailing padding goes: "AB" plus spaces or NULs gives 2, all padding gives 0.
    uint32_t n = sizeof tag->name;
    while (n > 0 && (tag->name[n - 1] == ' ' || tag->name[n - 1] == '\0')) --n;
    t.source = tag->name;
    t.source_length = n;
    t.level = tag->level;
  } else if (e.protocol == PORTLOG_PROTOCOL_SOC) {
    portlog_value v;
    // This getter ignores the row's field, so an empty one will do.
    value_of(e, {{}, Get::kSocName, Null::kNever}, 0, v);
    t.source = v.bytes;
    t.source_length = v.length;
  }
  // A raw entry keeps its source but gets no text, as its payload is a StampedRecord.
  if (e.kind == PORTLOG_ENTRY_LOG) {
    t.text = payload;
    t.text_length = e.length;
  }
  return PORTLOG_OK;
}

}  // extern "C"
