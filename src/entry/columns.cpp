// portlog_batch_columns: fields of every record of a batch area, read as
// portlog_entry_value reads them, into the caller's arrays.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <numeric>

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

// The batch is whole records of a known protocol and kind, each within it;
// counts[kind] receives the records of each kind.
bool whole_records(const uint8_t* batch, uint32_t size, uint32_t (&counts)[PORTLOG_ENTRY_KINDS]) {
  uint32_t at = 0;
  while (at < size) {
    const uint32_t rest = size - at;
    if (rest < PORTLOG_ENTRY_HEAD_SIZE) return false;
    const Frame f = frame_at(batch + at);
    if (f.size < PORTLOG_ENTRY_HEAD_SIZE || f.size % 8 != 0 || f.size > rest) return false;
    if (f.length > f.size - PORTLOG_ENTRY_HEAD_SIZE) return false;
    if (layout_of(f.protocol, f.kind) == nullptr) return false;
    ++counts[f.kind];
    at += f.size;
  }
  return true;
}

// A column's arrays.
struct Out {
  uint32_t* rows;
  uint8_t* present;
  uint64_t* numbers;
  uint32_t* starts;
  uint32_t* lengths;
  int64_t* lists;
};

// How a column's value is read from records of one protocol and kind.
enum class Read : uint8_t {
  kAbsent,     // records of that kind have no such field
  kNumber,     // a number in the head (see Step)
  kHeadBytes,  // `width` bytes in the head (see Step)
  kSocName,
  kPayload,
  kStampData,
  kStamp,  // a field of the StampedRecord at `at`
  kValues,
};

// One column's value in records of one protocol and kind, and where it
// goes. A value in the head is in the 8 bytes at `at` (at most 56, so that
// they lie in the head): its number is ((those bytes >> shift) & mask ^
// sign) - sign, sign being the sign bit of a signed value, or 0.
struct Step {
  Out out;
  uint64_t mask = 0;
  uint64_t sign = 0;
  Read read = Read::kAbsent;
  Null null = Null::kNever;
  uint8_t at = 0;
  uint8_t shift = 0;
  uint8_t width = 0;
  uint8_t counter = 0;  // which record count is its element's index (see Walk::records)
};

uint64_t low_bytes(uint32_t n) {
  return n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
}

void read_of(Step& s, const Row& row, uint32_t flags) {
  s.null = row.null;
  const portlog_field& f = row.field;
  const auto in_head = [&](uint32_t offset, uint32_t width) {
    s.at = uint8_t(offset < 56 ? offset : 56);
    s.shift = uint8_t(8 * (offset - s.at));
    s.width = uint8_t(width);
    s.mask = low_bytes(width);
  };
  switch (row.get) {
    case Get::kHead:
      s.read = Read::kNumber;
      in_head(f.head_offset, f.head_width);
      return;
    case Get::kHeadSigned:
      s.read = Read::kNumber;
      in_head(f.head_offset, 4);
      s.sign = uint64_t(1) << 31;
      return;
    case Get::kHeadBytes:
      s.read = Read::kHeadBytes;
      in_head(f.head_offset, f.head_width);
      return;
    case Get::kSocName:
      s.read = Read::kSocName;
      return;
    case Get::kPayload:
      s.read = Read::kPayload;
      return;
    case Get::kStamp:
      s.read = Read::kStamp;
      s.at = row.at;
      // Without stamps the time is 0: a number of no bytes.
      if (row.at < 8 && (flags & PORTLOG_RENDER_NO_STAMPS) != 0) s.read = Read::kNumber;
      return;
    case Get::kStampData:
      s.read = Read::kStampData;
      return;
    case Get::kValues:
      s.read = Read::kValues;
      return;
  }
}

// The first n bytes at p (n at most 8) as a little-endian number. Reads the
// 8 bytes at p when n is not 0, which the callers' bytes allow: they start
// at a multiple of 8 in a record's payload, whose record's size is a
// multiple of 8 past them.
uint64_t leading(const uint8_t* p, uint32_t n) {
  return n == 0 ? 0 : load_le64(p) & low_bytes(n);
}

inline __attribute__((always_inline)) void put(const Out& o, uint32_t i, uint32_t record,
                                               uint8_t present, uint64_t number, uint32_t start,
                                               uint32_t length) {
  if (o.rows != nullptr) o.rows[i] = record;
  if (o.present != nullptr) o.present[i] = present;
  if (o.numbers != nullptr) o.numbers[i] = number;
  if (o.starts != nullptr) o.starts[i] = start;
  if (o.lengths != nullptr) o.lengths[i] = length;
  if (o.lists != nullptr) std::memset(o.lists + 3 * size_t(i), 0, 3 * sizeof(int64_t));
}

// The columns' values in records of one protocol and kind. A column whose
// value is a number in the head, never null, or none at all, is a plain
// cell, written column by column over a block of records; the others are
// steps, in column order (the order of their bytes in the arena), written
// record by record.
struct Cell {
  uint64_t mask = 0;
  uint64_t sign = 0;
  uint8_t at = 0;
  uint8_t shift = 0;
  uint8_t present = 0;
  uint8_t plain = 0;  // 0: not taken, or a step
  uint8_t taken = 0;  // the column takes records of this kind
};
constexpr uint32_t kGroup = 32;
struct Plan {
  Cell cells[kGroup];
  Step steps[kGroup];
  uint32_t count = 0;
};

// Writes the columns of a group, or (kWrite false, when a column takes
// more records than its arrays hold) only counts the arena's bytes.
class Walk {
 public:
  Walk(const uint8_t* batch, uint32_t size, uint32_t flags, uint8_t* arena, uint32_t arena_size)
      : batch_(batch), size_(size), flags_(flags), arena_(arena), arena_size_(arena_size) {}

  void group(const portlog_column* columns, uint32_t count, bool write) {
    columns_ = columns;
    count_ = count;
    for (uint16_t& p : planned_) p = 0;
    for (uint32_t c = 0; c < count; ++c)
      outs_[c] = {columns[c].rows,   columns[c].present, columns[c].numbers,
                  columns[c].starts, columns[c].lengths, columns[c].lists};
    write ? records<true>() : records<false>();
  }

  bool full() const { return used_ > arena_size_; }
  // The arena's bytes in use, or needed; at most 0xFFFFFFFF.
  uint32_t used() const { return used_ < 0xFFFFFFFFu ? uint32_t(used_) : 0xFFFFFFFFu; }

 private:
  static constexpr uint32_t kBlock = 64;

  void plan(uint16_t protocol, uint16_t kind) {
    planned_[kind] = protocol;
    const Layout* l = layout_of(protocol, kind);
    Plan& p = plans_[kind];
    p.count = 0;
    for (uint32_t c = 0; c < count_; ++c) {
      const portlog_column& col = columns_[c];
      Cell& cell = p.cells[c];
      cell = {};
      if (col.kind != 0 && col.kind != kind) continue;
      cell.taken = 1;
      Step s;
      s.out = outs_[c];
      s.counter = uint8_t(col.kind == 0 ? 0 : 1 + kind);
      for (uint32_t i = 0; i < l->fields; ++i)
        if (std::strcmp(l->rows[i].field.name, col.name) == 0) read_of(s, l->rows[i], flags_);
      if (s.read == Read::kAbsent || (s.read == Read::kNumber && s.null == Null::kNever))
        cell = {s.mask, s.sign, s.at, s.shift, uint8_t(s.read == Read::kNumber), 1, 1};
      else
        p.steps[p.count++] = s;
    }
  }

  // Records go in blocks: first each column's plain cells over the block,
  // then each record's steps. Element indices: next[c] is column c's
  // next; counts[0] counts the records before this one (the index of a
  // column that takes every record), counts[1 + kind] those of each kind.
  template <bool kWrite>
  void records() {
    uint32_t counts[1 + PORTLOG_ENTRY_KINDS] = {};
    uint32_t next[kGroup] = {};
    const uint8_t* heads[kBlock];
    uint16_t kinds[kBlock];
    for (uint32_t at = 0; at < size_;) {
      uint32_t n = 0;
      for (; n < kBlock && at < size_; ++n) {
        const Frame f = frame_at(batch_ + at);
        if (planned_[f.kind] != f.protocol) {
          if (n != 0) break;  // the block's records keep the plans they were read by
          plan(f.protocol, f.kind);
        }
        heads[n] = batch_ + at;
        kinds[n] = f.kind;
        at += f.size;
      }
      if constexpr (kWrite)
        for (uint32_t c = 0; c < count_; ++c)
          next[c] = cells(c, heads, kinds, n, counts[0], next[c]);
      for (uint32_t b = 0; b < n; ++b) {
        const Plan& p = plans_[kinds[b]];
        const auto& e = *reinterpret_cast<const portlog_entry*>(heads[b]);
        for (uint32_t k = 0; k < p.count; ++k) {
          const Step& s = p.steps[k];
          take<kWrite>(s, e, counts[s.counter], counts[0]);
        }
        ++counts[0];
        ++counts[1 + kinds[b]];
      }
    }
  }

  // Column c's plain cells of a block whose first record is `record`;
  // returns its next element.
  uint32_t cells(uint32_t c, const uint8_t* const* heads, const uint16_t* kinds, uint32_t n,
                 uint32_t record, uint32_t i) {
    const Out& o = outs_[c];
    for (uint32_t b = 0; b < n; ++b) {
      const Cell& cell = plans_[kinds[b]].cells[c];
      if (cell.plain != 0) {
        const uint64_t raw = (load_le64(heads[b] + cell.at) >> cell.shift) & cell.mask;
        put(o, i, record + b, cell.present, (raw ^ cell.sign) - cell.sign, 0, 0);
      }
      i += cell.taken;
    }
    return i;
  }

  template <bool kWrite>
  void take(const Step& s, const portlog_entry& e, uint32_t i, uint32_t record) {
    if (values::is_null(e, s.null)) {
      if constexpr (kWrite) put(s.out, i, record, 0, 0, 0, 0);
      return;
    }
    const uint8_t* head = values::head_of(e);
    const uint8_t* payload = values::payload_of(e);
    switch (s.read) {
      case Read::kAbsent:  // not among these steps
      case Read::kNumber: {
        const uint64_t raw = (load_le64(head + s.at) >> s.shift) & s.mask;
        if constexpr (kWrite) put(s.out, i, record, 1, (raw ^ s.sign) - s.sign, 0, 0);
        return;
      }
      case Read::kStamp:
        if constexpr (kWrite) put(s.out, i, record, 1, values::stamp_field(e, s.at, 0), 0, 0);
        return;
      case Read::kHeadBytes:
        bytes<kWrite>(s.out, i, record, head + s.at + s.shift / 8, s.width,
                      (load_le64(head + s.at) >> s.shift) & s.mask);
        return;
      case Read::kSocName: {
        const uint32_t n = values::soc_name_length(e);
        bytes<kWrite>(s.out, i, record, e.v.soc.tag.name, n,
                      load_le64(e.v.soc.tag.name) & low_bytes(n));
        return;
      }
      case Read::kPayload:
        bytes<kWrite>(s.out, i, record, payload, e.length, leading(payload, e.length));
        return;
      case Read::kStampData: {
        const uint8_t* p = values::stamp_data_of(e);
        const uint32_t n = values::stamp_data_length(e);
        bytes<kWrite>(s.out, i, record, p, n, leading(p, n));
        return;
      }
      case Read::kValues:
        if constexpr (kWrite) {
          int64_t list[3] = {};
          const uint32_t n = values::diagnostic_list(e, list);
          put(s.out, i, record, 1, n, 0, 0);
          if (s.out.lists != nullptr) std::memcpy(s.out.lists + 3 * size_t(i), list, sizeof list);
        }
        return;
    }
  }

  // A TEXT or HEX value: its bytes go to the arena while they fit.
  template <bool kWrite>
  void bytes(const Out& o, uint32_t i, uint32_t record, const uint8_t* p, uint32_t n,
             uint64_t number) {
    const uint64_t start = used_;
    used_ += n;
    if constexpr (kWrite) {
      if (used_ <= arena_size_) copy_bytes(arena_ + start, p, n);
      put(o, i, record, 1, number, uint32_t(start), n);
    }
  }

  const uint8_t* batch_;
  uint32_t size_;
  uint32_t flags_;
  uint8_t* arena_;
  uint64_t arena_size_;
  uint64_t used_ = 0;
  const portlog_column* columns_ = nullptr;
  uint32_t count_ = 0;
  Out outs_[kGroup];
  Plan plans_[PORTLOG_ENTRY_KINDS];
  uint16_t planned_[PORTLOG_ENTRY_KINDS] = {};  // the protocol whose plan plans_[kind] is; 0: none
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
  uint32_t counts[PORTLOG_ENTRY_KINDS] = {};
  if (reinterpret_cast<uintptr_t>(bytes) % 8 != 0 || !whole_records(bytes, size, counts))
    return PORTLOG_ERROR_ARGUMENT;

  // What each column takes is known now: when one takes more than its
  // arrays hold, the walk only counts the arena's bytes.
  const uint32_t records = std::accumulate(std::begin(counts), std::end(counts), 0u);
  bool fits = true;
  for (uint32_t c = 0; c < count; ++c) {
    const uint32_t kind = columns[c].kind;
    columns[c].taken = kind == 0 ? records : kind < PORTLOG_ENTRY_KINDS ? counts[kind] : 0;
    fits &= columns[c].taken <= capacity;
  }
  // The columns go in groups, each group over the whole batch, so that a
  // group's steps fit in the walk.
  Walk walk(bytes, size, flags, arena, arena_size);
  for (uint32_t first = 0; first < count; first += kGroup)
    walk.group(columns + first, std::min(count - first, kGroup), fits);
  *arena_used = walk.used();
  return fits && !walk.full() ? PORTLOG_OK : PORTLOG_ERROR_SPACE;
}

}  // extern "C"
