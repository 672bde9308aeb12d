#include "entry/schema.h"

#include <cstring>

#include "core/bytes.h"

namespace portlog::entry {
namespace {

constexpr uint16_t kU = PORTLOG_TYPE_UNSIGNED, kS = PORTLOG_TYPE_SIGNED, kN = PORTLOG_TYPE_NAME,
                   kT = PORTLOG_TYPE_TEXT, kX = PORTLOG_TYPE_HEX, kL = PORTLOG_TYPE_LIST;
constexpr uint16_t kHidden = PORTLOG_TEXT_HIDDEN, kDec = PORTLOG_TEXT_DECIMAL,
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
constexpr Row kKind = {
    {"kind", kN, 0, kHidden, PORTLOG_NAME_KIND, 4, 2, 0}, Get::kHead, Null::kNever};
constexpr Row kOffset = head("offset", 16, 8, kDec);
constexpr Row kWire = head("wireLength", 24, 4, kHidden);
constexpr Row kResult = {{"result", kS, 0, kDec, 0, 8, 4, 0}, Get::kHeadSigned, Null::kNever};
constexpr Row kText = payload("text", kT, kEsc);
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
constexpr Row kCommonLog[] = {
    kKind, kOffset, kWire, kResult, head_bytes("lead", kX, 32, 8, kHex16), tag_row(40), kText};
constexpr Piece kCommonLogLine[] = {
    {5, When::kAlways, 0, ""}, {4, When::kAlways, 0, " "}, text_piece(6)};
constexpr Row kCommonReject[] = {kKind, kOffset, kWire, kResult,
                                 payload("raw", kX, kBytes, Null::kUnlessPayload)};
constexpr Piece kCommonRejectLine[] = {{3, When::kAlways, 0, "reject "},
                                       {4, When::kNotEmpty, 0, " raw "}};

// ---- SoC log
constexpr Row kValue0 = head("value0", 32, 8, kHex16), kValue20 = head("value20", 48, 2, kDec),
              kValue23 = head("value23", 50, 1, kDec), kValue22 = head("value22", 51, 1, kDec);
constexpr Row kSocLog[] = {kKind,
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
constexpr Piece kSocLogLine[] = {{6, When::kAlways, 0, ""},
                                 {8, When::kAlways, 0, ":"},
                                 {4, When::kAlways, 0, " "},
                                 {5, When::kAlways, 0, " "},
                                 {9, When::kAlways, 0, " "},
                                 {10, When::kAlways, 0, " "},
                                 text_piece(12)};
constexpr Row kSocData[] = {kKind,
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
constexpr Piece kSocDataLine[] = {{8, When::kAlways, 0, "data "}, {9, When::kAlways, 0, " 0x"},
                                  {4, When::kAlways, 0, " "},     {5, When::kAlways, 0, " "},
                                  {6, When::kAlways, 0, " "},     {7, When::kAlways, 0, " "},
                                  {10, When::kNotEmpty, 0, " "}};

// ---- host and diag: log and raw entries share their first columns.
constexpr Row kHostLog[] = {kKind,
                            kOffset,
                            kWire,
                            kResult,
                            head("value6", 32, 4, kDec),
                            head("value4", 36, 4, kDec),
                            tag_row(56),
                            head("traceId", 40, 4, kTrace),
                            kText};
constexpr Row kDiagLog[] = {kKind,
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
constexpr Piece kTracedLine[] = {{6, When::kAlways, 0, ""},
                                 {5, When::kAlways, 0, " "},
                                 {4, When::kAlways, 0, " "},
                                 {7, When::kAlways, 0, " "},
                                 text_piece(8)};
constexpr Row kSeconds = stamp("seconds", 0, kDec), kMicroseconds = stamp("microseconds", 4, kDec6),
              kLength = stamp("length", 8, kDec);
constexpr Row kStampData = {{"data", kX, 0, kBytes, 0, 0, 0, 0}, Get::kStampData, Null::kNever};
constexpr Row kHostRaw[] = {kHostLog[0], kHostLog[1],   kHostLog[2], kHostLog[3],
                            kHostLog[4], kHostLog[5],   kHostLog[6], kHostLog[7],
                            kSeconds,    kMicroseconds, kLength,     kStampData};
constexpr Row kDiagRaw[] = {kDiagLog[0], kDiagLog[1],   kDiagLog[2], kDiagLog[3],
                            kDiagLog[4], kDiagLog[5],   kDiagLog[6], kDiagLog[7],
                            kSeconds,    kMicroseconds, kLength,     kStampData};
constexpr Piece kRawLine[] = {kTracedLine[0],
                              kTracedLine[1],
                              kTracedLine[2],
                              kTracedLine[3],
                              {8, When::kAlways, 0, " raw "},
                              {9, When::kAlways, 0, "."},
                              {10, When::kAlways, 0, " "},
                              {11, When::kNotEmpty, 0, " "}};

constexpr Row kHostTime[] = {kKind, kOffset, kWire, kResult, kText};
constexpr Piece kHostTimeLine[] = {{4, When::kAlways, 0, ""}};
constexpr Row kHostEvent[] = {kKind,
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
constexpr Piece kHostEventLine[] = {
    {4, When::kAlways, 0, "event "},     {9, When::kFlowFF, 0, " value=0x"},
    {5, When::kFlowFD, 0, " "},          {6, When::kFlowFE, 0, " "},
    {7, When::kFlowNotFF, 0, " count="}, {-1, When::kNoBytes, 0, " (no bytes)"},
    {10, When::kNotEmpty, 0, " "}};
constexpr Row kHostOther[] = {kKind, kOffset, kWire, kResult};
constexpr Piece kHostOtherLine[] = {{3, When::kAlways, 0, "other "}};
constexpr Row kDiagOther[] = {kKind, kOffset, kWire, kResult, head("notDiag", 44, 4, kHidden)};
constexpr Piece kDiagOtherLine[] = {{-1, When::kAlways, 0, "other (not a diag log frame)"}};

// Rejects of the other protocols: a payload, should one come, is shown on
// the text line only.
constexpr Row kReject[] = {kKind, kOffset, kWire, kResult, payload(nullptr, kX, kBytes)};
constexpr Piece kRejectLine[] = {{3, When::kAlways, 0, "reject "},
                                 {4, When::kNotEmpty, 0, " raw "}};

constexpr Row kDiagnostic[] = {
    kKind,
    kOffset,
    head("code", 30, 2, kHidden),
    {{"reason", kN, PORTLOG_FIELD_NULLABLE, kHidden, PORTLOG_NAME_DROP, 32, 2, 0},
     Get::kHead,
     Null::kUnlessReason},
    head("dropped", 56, 8, kHidden),
    {{"values", kL, 0, kHidden, 0, 0, 0, 0}, Get::kValues, Null::kNever},
    kText};
constexpr Piece kDiagnosticLine[] = {{1, When::kAlways, 0, "offset "},
                                     {6, When::kAlways, kTextDiagnostic, ": "}};

constexpr Layout kLayouts[][PORTLOG_ENTRY_KINDS] = {
    // common
    {{},
     layout(kCommonLog, kCommonLogLine),
     {},
     {},
     {},
     {},
     {},
     layout(kCommonReject, kCommonRejectLine),
     layout(kDiagnostic, kDiagnosticLine)},
    // soc
    {{},
     layout(kSocLog, kSocLogLine),
     layout(kSocData, kSocDataLine),
     {},
     {},
     {},
     {},
     layout(kReject, kRejectLine, 1),
     layout(kDiagnostic, kDiagnosticLine)},
    // host
    {{},
     layout(kHostLog, kTracedLine),
     {},
     layout(kHostEvent, kHostEventLine),
     layout(kHostTime, kHostTimeLine),
     layout(kHostRaw, kRawLine),
     layout(kHostOther, kHostOtherLine),
     layout(kReject, kRejectLine, 1),
     layout(kDiagnostic, kDiagnosticLine)},
    // diag
    {{},
     layout(kDiagLog, kTracedLine),
     {},
     {},
     {},
     layout(kDiagRaw, kRawLine),
     layout(kDiagOther, kDiagOtherLine),
     layout(kReject, kRejectLine, 1),
     layout(kDiagnostic, kDiagnosticLine)},
};

const uint8_t* head_of(const portlog_entry& e) {
  return reinterpret_cast<const uint8_t*>(&e);
}
const uint8_t* payload_of(const portlog_entry& e) {
  return head_of(e) + PORTLOG_ENTRY_HEAD_SIZE;
}

uint64_t load(const uint8_t* p, unsigned width) {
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

bool is_null(const portlog_entry& e, Null null) {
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

void set_bytes(portlog_value& v, const uint8_t* p, uint32_t n) {
  v.bytes = p;
  v.length = n;
}

}  // namespace

const Layout* layout_of(uint32_t protocol, uint32_t kind) noexcept {
  if (protocol < PORTLOG_PROTOCOL_COMMON || protocol > PORTLOG_PROTOCOL_DIAG) return nullptr;
  if (kind >= PORTLOG_ENTRY_KINDS) return nullptr;
  const Layout& l = kLayouts[protocol - PORTLOG_PROTOCOL_COMMON][kind];
  return l.rows != nullptr ? &l : nullptr;
}

void value_of(const portlog_entry& e, const Row& row, uint32_t flags, portlog_value& v) noexcept {
  v = {};
  if (is_null(e, row.null)) return;
  v.present = 1;
  const portlog_field& f = row.field;
  switch (row.get) {
    case Get::kHead:
      v.number = load(head_of(e) + f.head_offset, f.head_width);
      return;
    case Get::kHeadSigned:
      v.number = uint64_t(int64_t(int32_t(load_le32(head_of(e) + f.head_offset))));
      return;
    case Get::kHeadBytes:
      set_bytes(v, head_of(e) + f.head_offset, f.head_width);
      return;
    case Get::kSocName: {
      const SocSourceTag& tag = e.v.soc.tag;
      uint32_t n = tag.length == 0 ? 0 : uint32_t(tag.length) - 1;
      set_bytes(v, tag.name, n < sizeof tag.name ? n : uint32_t(sizeof tag.name));
      return;
    }
    case Get::kPayload:
      set_bytes(v, payload_of(e), e.length);
      return;
    case Get::kStamp: {
      if (e.length < PORTLOG_STAMPED_RECORD_HEAD_SIZE) return;
      const bool time = row.at < 8;  // seconds and microseconds, not the length
      if (!(time && (flags & PORTLOG_RENDER_NO_STAMPS) != 0))
        v.number = load_le32(payload_of(e) + row.at);
      return;
    }
    case Get::kStampData: {
      if (e.length < PORTLOG_STAMPED_RECORD_HEAD_SIZE) {
        set_bytes(v, payload_of(e), 0);
        return;
      }
      const uint32_t held = e.length - PORTLOG_STAMPED_RECORD_HEAD_SIZE;
      const uint32_t n = load_le32(payload_of(e) + 8);
      set_bytes(v, payload_of(e) + PORTLOG_STAMPED_RECORD_HEAD_SIZE, n < held ? n : held);
      return;
    }
    case Get::kValues: {
      const portlog_diagnostic_values& d = e.v.diagnostic;
      v.length = d.value_count < 3 ? d.value_count : 3;
      for (uint32_t i = 0; i < v.length; ++i)
        v.list[i] =
            (d.signed_values >> i & 1) != 0 ? int64_t(int32_t(d.values[i])) : int64_t(d.values[i]);
      return;
    }
  }
}

}  // namespace portlog::entry

using namespace portlog::entry;

namespace {

// The published fields: the named rows of every layout, side by side.
constexpr uint32_t kMostFields = 16;
struct Fields {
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
    uint32_t n = sizeof tag->name;
    while (n > 0 && (tag->name[n - 1] == ' ' || tag->name[n - 1] == '\0')) --n;
    t.source = tag->name;
    t.source_length = n;
    t.level = tag->level;
  } else if (e.protocol == PORTLOG_PROTOCOL_SOC) {
    portlog_value v;
    value_of(e, {{}, Get::kSocName, Null::kNever}, 0, v);
    t.source = v.bytes;
    t.source_length = v.length;
  }
  if (e.kind == PORTLOG_ENTRY_LOG) {
    t.text = payload;
    t.text_length = e.length;
  }
  return PORTLOG_OK;
}

}  // extern "C"
