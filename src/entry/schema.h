// What an entry is: for each protocol and kind, its fields in JSON order,
// each with one name, type and text form, and the layout of its text line.
// The renderers, the value accessor and the published schema all read these
// tables; a new field is one row here.
#pragma once

#include <cstdint>

#include "portlog.h"

namespace portlog::entry {

// Where a field's value is found in a record.
enum class Get : uint8_t {
  kHead,        // a little-endian number of `head_width` bytes at `head_offset`
  kHeadSigned,  // the same, a signed 32-bit number
  kHeadBytes,   // `head_width` bytes at `head_offset`
  kSocName,     // the SocSourceTag's name, `length` - 1 of its characters
  kPayload,     // the payload
  kStamp,       // a 32-bit field of the StampedRecord at `head_offset` (0 when there is none)
  kStampData,   // the StampedRecord's payload bytes the record holds
  kValues,      // a diagnostic's values, signed where its line shows them so
};

// When a field is JSON null.
enum class Null : uint8_t {
  kNever,
  kUnlessFlowFF,   // an event's value: only for flow 0xFF
  kUnlessOutput,   // an event's bytes: only when the decoder wrote its output area
  kUnlessPayload,  // a reject's raw frame: only when there is one
  kUnlessReason,   // a diagnostic's reason: only when it dropped bytes
};

// A row: a field, and how its value is read. Rows without a name are pieces
// of the text line only.
struct Row {
  portlog_field field;
  Get get;
  Null null;
  uint8_t at = 0;  // Get::kStamp: the field's offset in the StampedRecord
};

// When a piece of the text line is shown.
enum class When : uint8_t {
  kAlways,
  kNotEmpty,  // the field's bytes are not empty (and not null)
  kFlowFF,    // an event of flow 0xFF
  kFlowNotFF,
  kFlowFD,
  kFlowFE,   // any other event flow
  kNoBytes,  // an event with a count whose bytes were not copied
};

// Text forms of the line only.
constexpr uint16_t kTextDiagnostic = 100;  // escaped, never its high bytes, line end left out

// A piece of the text line: `before`, then the value of row `row` in its
// text form (or in `form` when not 0); a row of -1 shows `before` alone.
struct Piece {
  int8_t row;
  When when;
  uint16_t form;
  const char* before;
};

struct Layout {
  const Row* rows;
  uint32_t fields;  // the rows with a name, first
  uint32_t count;   // all rows
  const Piece* pieces;
  uint32_t piece_count;
};

// The layout of records of a protocol and kind, or null.
const Layout* layout_of(uint32_t protocol, uint32_t kind) noexcept;

// The value of one row of a record.
void value_of(const portlog_entry& record, const Row& row, uint32_t flags,
              portlog_value& value) noexcept;

}  // namespace portlog::entry
