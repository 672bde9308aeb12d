// What an entry is: for each protocol and kind, its fields in JSON order,
// each with one name, type and text form, and the layout of its text line.
// The renderers, the value accessor and the published schema all read these
// tables; a new field is one row here.
#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.h"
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
  constexpr Row(portlog_field f, Get g, Null n, uint8_t stamp_at = 0)
      : field(f), get(g), null(n), at(stamp_at) {
    // `,"name":`, ready to be copied in one piece.
    if (f.name == nullptr) return;
    member[member_length++] = ',';
    member[member_length++] = '"';
    for (const char* c = f.name; *c != '\0' && member_length < sizeof member - 2; ++c)
      member[member_length++] = *c;
    member[member_length++] = '"';
    member[member_length++] = ':';
  }
  portlog_field field;
  Get get;
  Null null;
  uint8_t at = 0;  // Get::kStamp: the field's offset in the StampedRecord
  uint8_t member_length = 0;
  char member[30] = {};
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
  constexpr Piece(int8_t r, When w, uint16_t f, const char* b)
      : row(r),
        when(w),
        form(f),
        before(b),
        before_length(uint8_t(std::char_traits<char>::length(b))) {}
  int8_t row;
  When when;
  uint16_t form;
  const char* before;
  uint8_t before_length;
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

// ---- The layouts: every field of every record, and its text line.
namespace layouts {

inline constexpr uint16_t kU = PORTLOG_TYPE_UNSIGNED, kS = PORTLOG_TYPE_SIGNED,
                          kN = PORTLOG_TYPE_NAME, kT = PORTLOG_TYPE_TEXT, kX = PORTLOG_TYPE_HEX,
                          kL = PORTLOG_TYPE_LIST;
inline constexpr uint16_t kHidden = PORTLOG_TEXT_HIDDEN, kDec = PORTLOG_TEXT_DECIMAL,
                          kHex2 = PORTLOG_TEXT_HEX2, kHex8 = PORTLOG_TEXT_HEX8,
                          kHex16 = PORTLOG_TEXT_HEX16, kEsc = PORTLOG_TEXT_ESCAPED,
                          kBytes = PORTLOG_TEXT_BYTES, kTrace = PORTLOG_TEXT_TRACE_ID,
                          kDec6 = PORTLOG_TEXT_DECIMAL6;

// A number that stands in the head as it is.
constexpr Row head(const char* name, uint16_t at, uint16_t width, uint16_t text,
                   Null null = Null::kNever) {
  const uint16_t flags = null == Null::kNever ? 0 : PORTLOG_FIELD_NULLABLE;
  return {{name, kU, flags, text, 0, at, width, 0}, Get::kHead, null};
}
// Bytes that stand in the head as they are: a SourceTag, the lead.
constexpr Row head_bytes(const char* name, uint16_t type, uint16_t at, uint16_t width,
                         uint16_t text) {
  return {{name, type, 0, text, 0, at, width, 0}, Get::kHeadBytes, Null::kNever};
}
constexpr Row payload(const char* name, uint16_t type, uint16_t text, Null null = Null::kNever) {
  const uint16_t flags = null == Null::kNever ? 0 : PORTLOG_FIELD_NULLABLE;
  return {{name, type, flags, text, 0, 0, 0, 0}, Get::kPayload, null};
}
constexpr Row stamp(const char* name, uint8_t at, uint16_t text) {
  return {{name, kU, 0, text, 0, 0, 0, 0}, Get::kStamp, Null::kNever, at};
}

// Every record starts with these.
inline constexpr Row kKind = {
    {"kind", kN, 0, kHidden, PORTLOG_NAME_KIND, 4, 2, 0}, Get::kHead, Null::kNever};
inline constexpr Row kOffset = head("offset", 16, 8, kDec);
inline constexpr Row kWire = head("wireLength", 24, 4, kHidden);
inline constexpr Row kResult = {
    {"result", kS, 0, kDec, 0, 8, 4, 0}, Get::kHeadSigned, Null::kNever};
inline constexpr Row kText = payload("text", kT, kEsc);
constexpr Row tag_row(uint16_t at) {
  return head_bytes("tag", kT, at, 6, kEsc);
}

template <size_t R, size_t P>
constexpr Layout layout(const Row (&rows)[R], const Piece (&pieces)[P], uint32_t text_only = 0) {
  return {rows, uint32_t(R - text_only), uint32_t(R), pieces, uint32_t(P)};
}

// The text of a log entry, when it has one.
constexpr Piece text_piece(int8_t row) {
  return {row, When::kNotEmpty, 0, " "};
}

// ---- common log
inline constexpr Row kCommonLog[] = {
    kKind, kOffset, kWire, kResult, head_bytes("lead", kX, 32, 8, kHex16), tag_row(40), kText};
inline constexpr Piece kCommonLogLine[] = {
    {5, When::kAlways, 0, ""}, {4, When::kAlways, 0, " "}, text_piece(6)};
inline constexpr Row kCommonReject[] = {kKind, kOffset, kWire, kResult,
                                        payload("raw", kX, kBytes, Null::kUnlessPayload)};
inline constexpr Piece kCommonRejectLine[] = {{3, When::kAlways, 0, "reject "},
                                              {4, When::kNotEmpty, 0, " raw "}};

// ---- SoC log
inline constexpr Row kValue0 = head("value0", 32, 8, kHex16),
                     kValue20 = head("value20", 48, 2, kDec),
                     kValue23 = head("value23", 50, 1, kDec),
                     kValue22 = head("value22", 51, 1, kDec);
inline constexpr Row kSocLog[] = {kKind,
                                  kOffset,
                                  kWire,
                                  kResult,
                                  kValue0,
                                  kValue20,
                                  {{"tag", kT, 0, kEsc, 0, 0, 0, 0}, Get::kSocName, Null::kNever},
                                  head("tagLength", 60, 1, kHidden),
                                  head("tagValue", 61, 1, kHex2),
                                  kValue23,
                                  kValue22,
                                  head("frameKind", 40, 4, kHidden),
                                  kText};
inline constexpr Piece kSocLogLine[] = {{6, When::kAlways, 0, ""},
                                        {8, When::kAlways, 0, ":"},
                                        {4, When::kAlways, 0, " "},
                                        {5, When::kAlways, 0, " "},
                                        {9, When::kAlways, 0, " "},
                                        {10, When::kAlways, 0, " "},
                                        text_piece(12)};
inline constexpr Row kSocData[] = {kKind,
                                   kOffset,
                                   kWire,
                                   kResult,
                                   kValue0,
                                   kValue20,
                                   kValue23,
                                   kValue22,
                                   head("frameKind", 40, 4, kDec),
                                   head("value8", 44, 4, kHex8),
                                   payload("data", kX, kBytes)};
inline constexpr Piece kSocDataLine[] = {
    {8, When::kAlways, 0, "data "}, {9, When::kAlways, 0, " 0x"}, {4, When::kAlways, 0, " "},
    {5, When::kAlways, 0, " "},     {6, When::kAlways, 0, " "},   {7, When::kAlways, 0, " "},
    {10, When::kNotEmpty, 0, " "}};

// ---- host and diag: log and raw entries share their first columns.
inline constexpr Row kHostLog[] = {kKind,
                                   kOffset,
                                   kWire,
                                   kResult,
                                   head("value6", 32, 4, kDec),
                                   head("value4", 36, 4, kDec),
                                   tag_row(56),
                                   head("traceId", 40, 4, kTrace),
                                   kText};
inline constexpr Row kDiagLog[] = {kKind,
                                   kOffset,
                                   kWire,
                                   kResult,
                                   head("word12", 32, 4, kHex8),
                                   head("word0", 36, 4, kHex8),
                                   tag_row(48),
                                   head("traceId", 40, 4, kTrace),
                                   kText};
// TAG FIRST SECOND TRACEID: the tag, then the second header field before
// the first.
inline constexpr Piece kTracedLine[] = {{6, When::kAlways, 0, ""},
                                        {5, When::kAlways, 0, " "},
                                        {4, When::kAlways, 0, " "},
                                        {7, When::kAlways, 0, " "},
                                        text_piece(8)};
inline constexpr Row kSeconds = stamp("seconds", 0, kDec),
                     kMicroseconds = stamp("microseconds", 4, kDec6),
                     kLength = stamp("length", 8, kDec);
inline constexpr Row kStampData = {
    {"data", kX, 0, kBytes, 0, 0, 0, 0}, Get::kStampData, Null::kNever};
inline constexpr Row kHostRaw[] = {kHostLog[0], kHostLog[1],   kHostLog[2], kHostLog[3],
                                   kHostLog[4], kHostLog[5],   kHostLog[6], kHostLog[7],
                                   kSeconds,    kMicroseconds, kLength,     kStampData};
inline constexpr Row kDiagRaw[] = {kDiagLog[0], kDiagLog[1],   kDiagLog[2], kDiagLog[3],
                                   kDiagLog[4], kDiagLog[5],   kDiagLog[6], kDiagLog[7],
                                   kSeconds,    kMicroseconds, kLength,     kStampData};
inline constexpr Piece kRawLine[] = {kTracedLine[0],
                                     kTracedLine[1],
                                     kTracedLine[2],
                                     kTracedLine[3],
                                     {8, When::kAlways, 0, " raw "},
                                     {9, When::kAlways, 0, "."},
                                     {10, When::kAlways, 0, " "},
                                     {11, When::kNotEmpty, 0, " "}};

inline constexpr Row kHostTime[] = {kKind, kOffset, kWire, kResult, kText};
inline constexpr Piece kHostTimeLine[] = {{4, When::kAlways, 0, ""}};
inline constexpr Row kHostEvent[] = {kKind,
                                     kOffset,
                                     kWire,
                                     kResult,
                                     head("flow", 54, 1, kHex2),
                                     head("fdByte", 50, 1, kHex2),
                                     head("feByte", 51, 1, kHex2),
                                     head("count", 48, 2, kDec),
                                     head("ffFlag", 53, 1, kHidden),
                                     head("ffValue", 44, 4, kHex8, Null::kUnlessFlowFF),
                                     payload("data", kX, kBytes, Null::kUnlessOutput)};
inline constexpr Piece kHostEventLine[] = {
    {4, When::kAlways, 0, "event "},     {9, When::kFlowFF, 0, " value=0x"},
    {5, When::kFlowFD, 0, " "},          {6, When::kFlowFE, 0, " "},
    {7, When::kFlowNotFF, 0, " count="}, {-1, When::kNoBytes, 0, " (no bytes)"},
    {10, When::kNotEmpty, 0, " "}};
inline constexpr Row kHostOther[] = {kKind, kOffset, kWire, kResult};
inline constexpr Piece kHostOtherLine[] = {{3, When::kAlways, 0, "other "}};
inline constexpr Row kDiagOther[] = {kKind, kOffset, kWire, kResult,
                                     head("notDiag", 44, 4, kHidden)};
inline constexpr Piece kDiagOtherLine[] = {{-1, When::kAlways, 0, "other (not a diag log frame)"}};

// Rejects of the other protocols: a payload, should one come, is shown on
// the text line only.
inline constexpr Row kReject[] = {kKind, kOffset, kWire, kResult, payload(nullptr, kX, kBytes)};
inline constexpr Piece kRejectLine[] = {{3, When::kAlways, 0, "reject "},
                                        {4, When::kNotEmpty, 0, " raw "}};

inline constexpr Row kDiagnostic[] = {
    kKind,
    kOffset,
    head("code", 30, 2, kHidden),
    {{"class", kN, 0, kHidden, PORTLOG_NAME_CLASS, 34, 2, 0}, Get::kHead, Null::kNever},
    {{"reason", kN, PORTLOG_FIELD_NULLABLE, kHidden, PORTLOG_NAME_DROP, 32, 2, 0},
     Get::kHead,
     Null::kUnlessReason},
    head("dropped", 56, 8, kHidden),
    {{"values", kL, 0, kHidden, 0, 0, 0, 0}, Get::kValues, Null::kNever},
    kText};
inline constexpr Piece kDiagnosticLine[] = {{1, When::kAlways, 0, "offset "},
                                            {7, When::kAlways, kTextDiagnostic, ": "}};

// What happened to the port: made by the caller that reads it.
inline constexpr Row kLink[] = {
    kKind,
    kOffset,
    {{"event", kN, 0, PORTLOG_TEXT_NAME, PORTLOG_NAME_LINK, 30, 2, 0}, Get::kHead, Null::kNever},
    payload("detail", kT, kEsc)};
inline constexpr Piece kLinkLine[] = {{2, When::kAlways, 0, "link "},
                                      {3, When::kNotEmpty, 0, ": "}};

inline constexpr Layout kCommonLogLayout = layout(kCommonLog, kCommonLogLine);
inline constexpr Layout kCommonRejectLayout = layout(kCommonReject, kCommonRejectLine);
inline constexpr Layout kDiagnosticLayout = layout(kDiagnostic, kDiagnosticLine);
inline constexpr Layout kLinkLayout = layout(kLink, kLinkLine);
inline constexpr Layout kSocLogLayout = layout(kSocLog, kSocLogLine);
inline constexpr Layout kSocDataLayout = layout(kSocData, kSocDataLine);
inline constexpr Layout kRejectLayout = layout(kReject, kRejectLine, 1);
inline constexpr Layout kHostLogLayout = layout(kHostLog, kTracedLine);
inline constexpr Layout kHostEventLayout = layout(kHostEvent, kHostEventLine);
inline constexpr Layout kHostTimeLayout = layout(kHostTime, kHostTimeLine);
inline constexpr Layout kHostRawLayout = layout(kHostRaw, kRawLine);
inline constexpr Layout kHostOtherLayout = layout(kHostOther, kHostOtherLine);
inline constexpr Layout kDiagLogLayout = layout(kDiagLog, kTracedLine);
inline constexpr Layout kDiagRawLayout = layout(kDiagRaw, kRawLine);
inline constexpr Layout kDiagOtherLayout = layout(kDiagOther, kDiagOtherLine);

inline constexpr const Layout* kLayouts[][PORTLOG_ENTRY_KINDS] = {
    // common
    {nullptr, &kCommonLogLayout, nullptr, nullptr, nullptr, nullptr, nullptr, &kCommonRejectLayout,
     &kDiagnosticLayout, &kLinkLayout},
    // soc
    {nullptr, &kSocLogLayout, &kSocDataLayout, nullptr, nullptr, nullptr, nullptr, &kRejectLayout,
     &kDiagnosticLayout, &kLinkLayout},
    // host
    {nullptr, &kHostLogLayout, nullptr, &kHostEventLayout, &kHostTimeLayout, &kHostRawLayout,
     &kHostOtherLayout, &kRejectLayout, &kDiagnosticLayout, &kLinkLayout},
    // diag
    {nullptr, &kDiagLogLayout, nullptr, nullptr, nullptr, &kDiagRawLayout, &kDiagOtherLayout,
     &kRejectLayout, &kDiagnosticLayout, &kLinkLayout},
};

}  // namespace layouts

// ---- Reading a record's values.
namespace values {

inline const uint8_t* head_of(const portlog_entry& e) {
  return reinterpret_cast<const uint8_t*>(&e);
}
inline const uint8_t* payload_of(const portlog_entry& e) {
  return head_of(e) + PORTLOG_ENTRY_HEAD_SIZE;
}

inline uint64_t load(const uint8_t* p, unsigned width) {
  switch (width) {
    case 1:
      return p[0];
    case 2:
      return load_le16(p);
    case 4:
      return load_le32(p);
    default:
      return load_le64(p);
  }
}

inline bool is_null(const portlog_entry& e, Null null) {
  switch (null) {
    case Null::kNever:
      return false;
    case Null::kUnlessFlowFF:
      return e.v.host.flow != 0xFF;
    case Null::kUnlessOutput:
      return (e.written & (1u << 3)) == 0;
    case Null::kUnlessPayload:
      return e.length == 0;
    case Null::kUnlessReason:
      return e.v.diagnostic.reason == 0;
  }
  return true;
}

inline void set_bytes(portlog_value& v, const uint8_t* p, uint32_t n) {
  v.bytes = p;
  v.length = n;
}

// Get::kSocName: how many of the name's characters, at e.v.soc.tag.name.
inline uint32_t soc_name_length(const portlog_entry& e) {
  const SocSourceTag& tag = e.v.soc.tag;
  const uint32_t n = tag.length == 0 ? 0 : uint32_t(tag.length) - 1;
  return n < sizeof tag.name ? n : uint32_t(sizeof tag.name);
}

// Get::kStamp: the 32-bit field at `at` of the StampedRecord; 0 when there
// is none, or for the time with PORTLOG_RENDER_NO_STAMPS.
inline uint64_t stamp_field(const portlog_entry& e, uint8_t at, uint32_t flags) {
  if (e.length < PORTLOG_STAMPED_RECORD_HEAD_SIZE) return 0;
  const bool time = at < 8;  // seconds and microseconds, not the length
  if (time && (flags & PORTLOG_RENDER_NO_STAMPS) != 0) return 0;
  return load_le32(payload_of(e) + at);
}

// Get::kStampData: where the StampedRecord's payload bytes start (the
// payload itself when the record is shorter than the StampedRecord's head),
// and how many of them the record holds.
inline const uint8_t* stamp_data_of(const portlog_entry& e) {
  return payload_of(e) +
         (e.length < PORTLOG_STAMPED_RECORD_HEAD_SIZE ? 0 : PORTLOG_STAMPED_RECORD_HEAD_SIZE);
}
inline uint32_t stamp_data_length(const portlog_entry& e) {
  if (e.length < PORTLOG_STAMPED_RECORD_HEAD_SIZE) return 0;
  const uint32_t held = e.length - PORTLOG_STAMPED_RECORD_HEAD_SIZE;
  const uint32_t n = load_le32(payload_of(e) + 8);
  return n < held ? n : held;
}

// Get::kValues: a diagnostic's values into `list`; returns how many.
inline uint32_t diagnostic_list(const portlog_entry& e, int64_t (&list)[3]) {
  const portlog_diagnostic_values& d = e.v.diagnostic;
  const uint32_t n = d.value_count < 3 ? d.value_count : 3;
  for (uint32_t i = 0; i < n; ++i)
    list[i] =
        (d.signed_values >> i & 1) != 0 ? int64_t(int32_t(d.values[i])) : int64_t(d.values[i]);
  return n;
}

}  // namespace values

// The value of one row of a record.
inline __attribute__((always_inline)) void value_of(const portlog_entry& e, const Row& row,
                                                    uint32_t flags, portlog_value& v) noexcept {
  v.length = 0;
  v.number = 0;
  v.bytes = nullptr;
  v.present = values::is_null(e, row.null) ? 0 : 1;
  if (v.present == 0) return;
  const portlog_field& f = row.field;
  switch (row.get) {
    case Get::kHead:
      v.number = values::load(values::head_of(e) + f.head_offset, f.head_width);
      return;
    case Get::kHeadSigned:
      v.number = uint64_t(int64_t(int32_t(load_le32(values::head_of(e) + f.head_offset))));
      return;
    case Get::kHeadBytes:
      values::set_bytes(v, values::head_of(e) + f.head_offset, f.head_width);
      return;
    case Get::kSocName:
      values::set_bytes(v, e.v.soc.tag.name, values::soc_name_length(e));
      return;
    case Get::kPayload:
      values::set_bytes(v, values::payload_of(e), e.length);
      return;
    case Get::kStamp:
      v.number = values::stamp_field(e, row.at, flags);
      return;
    case Get::kStampData:
      values::set_bytes(v, values::stamp_data_of(e), values::stamp_data_length(e));
      return;
    case Get::kValues:
      v.length = values::diagnostic_list(e, v.list);
      return;
  }
}

}  // namespace portlog::entry
