// portlog_batch_columns: fields of every record of a batch area, read as
// portlog_entry_value reads them, into the caller's arrays.
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "entry/schema.h"
#include "portlog.h"

namespace portlog::entry {
namespace {

// A record's head fields that the walk itself reads.
struct Frame {
  uint32_t size;
  uint32_t length;
  uint16_t kind;
  uint16_t protocol;
};

Frame frame_at(const uint8_t* p) {
  return {load_le32(p), load_le32(p + 12), load_le16(p + 4), load_le16(p + 28)};
}

// The batch is whole records of a known protocol and kind, each within it.
bool whole_records(const uint8_t* batch, uint32_t size) {
  uint32_t at = 0;
  while (at < size) {
    const uint32_t rest = size - at;
    if (rest < PORTLOG_ENTRY_HEAD_SIZE) return false;
    const Frame f = frame_at(batch + at);
    if (f.size < PORTLOG_ENTRY_HEAD_SIZE || f.size % 8 != 0 || f.size > rest) return false;
    if (f.length > f.size - PORTLOG_ENTRY_HEAD_SIZE) return false;
    if (layout_of(f.protocol, f.kind) == nullptr) return false;
    at += f.size;
  }
  return true;
}

// The row of a column's field in the layout of each kind, looked up when
// records of that kind first come (a batch holds one protocol; another one
// is looked up again).
struct FieldRows {
  const char* name;
  const Row* rows[PORTLOG_ENTRY_KINDS];
  uint16_t protocols[PORTLOG_ENTRY_KINDS];  // whose layout rows[kind] is from; 0: none yet

  // The row, or null when records of that protocol and kind have no such
  // field. The protocol and kind are known (whole_records).
  const Row* find(uint16_t protocol, uint16_t kind) {
    if (protocols[kind] != protocol) {
      protocols[kind] = protocol;
      rows[kind] = nullptr;
      const Layout* l = layout_of(protocol, kind);
      for (uint32_t i = 0; i < l->fields; ++i)
        if (std::strcmp(l->rows[i].field.name, name) == 0) rows[kind] = &l->rows[i];
    }
    return rows[kind];
  }
};

bool is_bytes(uint16_t type) {
  return type == PORTLOG_TYPE_TEXT || type == PORTLOG_TYPE_HEX;
}

// The first 8 bytes of a TEXT or HEX value as a little-endian number.
uint64_t leading(const portlog_value& v) {
  uint64_t n = 0;
  for (uint32_t i = 0; i < v.length && i < 8; ++i) n |= uint64_t(v.bytes[i]) << (8 * i);
  return n;
}

// Appends the value of one record to a column, or, once something did not
// fit, only counts it.
class ColumnWriter {
 public:
  ColumnWriter(uint32_t capacity, uint8_t* arena, uint32_t arena_size)
      : capacity_(capacity), arena_(arena), arena_size_(arena_size) {}

  void add(portlog_column& c, uint32_t row, const Row* field, const portlog_value& v) {
    const uint32_t i = c.taken++;
    const uint16_t type = field != nullptr && v.present != 0 ? field->field.type : 0;
    const uint32_t n = is_bytes(type) ? v.length : 0;
    const uint64_t start = used_;
    used_ += n;
    if (i >= capacity_ || used_ > arena_size_) full_ = true;
    if (full_) return;
    if (n != 0) std::memcpy(arena_ + start, v.bytes, n);
    if (c.rows != nullptr) c.rows[i] = row;
    if (c.present != nullptr) c.present[i] = type != 0 ? 1 : 0;
    if (c.numbers != nullptr)
      c.numbers[i] = type == PORTLOG_TYPE_LIST ? v.length : is_bytes(type) ? leading(v) : v.number;
    if (c.starts != nullptr) c.starts[i] = is_bytes(type) ? uint32_t(start) : 0;
    if (c.lengths != nullptr) c.lengths[i] = n;
    if (c.lists != nullptr)
      for (uint32_t k = 0; k < 3; ++k)
        c.lists[3 * size_t(i) + k] = type == PORTLOG_TYPE_LIST && k < v.length ? v.list[k] : 0;
  }

  bool full() const { return full_; }
  // The arena's bytes in use, or needed; at most 0xFFFFFFFF.
  uint32_t used() const { return used_ < 0xFFFFFFFFu ? uint32_t(used_) : 0xFFFFFFFFu; }

 private:
  uint32_t capacity_;
  uint8_t* arena_;
  uint64_t arena_size_;
  uint64_t used_ = 0;
  bool full_ = false;
};

}  // namespace
}  // namespace portlog::entry

using namespace portlog;
using namespace portlog::entry;

extern "C" {

PORTLOG_API int32_t portlog_batch_columns(const void* batch, uint32_t size, uint32_t flags,
                                          portlog_column* columns, uint32_t count,
                                          uint32_t capacity, uint8_t* arena, uint32_t arena_size,
                                          uint32_t* arena_used) {
  if ((batch == nullptr && size != 0) || (columns == nullptr && count != 0) ||
      arena_used == nullptr || (arena == nullptr && arena_size != 0) ||
      (flags & ~PORTLOG_RENDER_NO_STAMPS) != 0)
    return PORTLOG_ERROR_ARGUMENT;
  for (uint32_t c = 0; c < count; ++c)
    if (columns[c].name == nullptr) return PORTLOG_ERROR_ARGUMENT;
  const auto* bytes = static_cast<const uint8_t*>(batch);
  // Records are read in place, as portlog_entry.
  if (reinterpret_cast<uintptr_t>(bytes) % 8 != 0 || !whole_records(bytes, size))
    return PORTLOG_ERROR_ARGUMENT;

  ColumnWriter writer(capacity, arena, arena_size);
  for (uint32_t c = 0; c < count; ++c) columns[c].taken = 0;
  // The columns go in groups, each group over the whole batch, so that a
  // group's lookups fit on the stack.
  constexpr uint32_t kGroup = 32;
  FieldRows rows[kGroup];
  for (uint32_t first = 0; first < count; first += kGroup) {
    const uint32_t group = count - first < kGroup ? count - first : kGroup;
    // The group's columns that take records of each kind, as bits.
    uint32_t takes[PORTLOG_ENTRY_KINDS] = {};
    for (uint32_t c = 0; c < group; ++c) {
      rows[c] = {columns[first + c].name, {}, {}};
      for (uint32_t kind = 0; kind < PORTLOG_ENTRY_KINDS; ++kind)
        if (columns[first + c].kind == 0 || columns[first + c].kind == kind) takes[kind] |= 1u << c;
    }
    uint32_t record = 0;
    for (uint32_t at = 0; at < size; ++record) {
      const auto& e = *reinterpret_cast<const portlog_entry*>(bytes + at);
      const Frame f = frame_at(bytes + at);
      for (uint32_t bits = takes[f.kind]; bits != 0; bits &= bits - 1) {
        const uint32_t c = uint32_t(std::countr_zero(bits));
        const Row* field = rows[c].find(f.protocol, f.kind);
        portlog_value v{};
        if (field != nullptr) value_of(e, *field, flags, v);
        writer.add(columns[first + c], record, field, v);
      }
      at += f.size;
    }
  }
  *arena_used = writer.used();
  return writer.full() ? PORTLOG_ERROR_SPACE : PORTLOG_OK;
}

}  // extern "C"
