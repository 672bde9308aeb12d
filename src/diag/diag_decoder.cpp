// pyAnalyzeDiag: the UIS diag stream decoder.
//
// Frame, unescaped: first header word (4), frame length (2), id byte 0x98, a
// byte not used, id word 0x9198, two bytes not used, second header word (4),
// source word (4); then a trace identifier (trace flag set) or a format text
// ending in a NUL and padded to 4; then the argument block (diag layout).
#include "diag/diag_decoder.h"

#include "core/buffers.h"
#include "core/bytes.h"
#include "core/decoder.h"
#include "core/framer.h"
#include "core/source_tag.h"
#include "core/stamped_record.h"
#include "format/render_text.h"
#include "format/walker.h"
#include "legacy/legacy_state.h"
#include "portlog.h"

namespace portlog {
namespace {

constexpr FlagFraming kDiagFraming = {
    {0x7E, 0x7D, 0x5E, 0x5D},
    "no head, rest %d\r\n",
    "rest %dbyte",
};

constexpr uint32_t kHeader = 20;
constexpr uint32_t kTraceArgs = 24;

void reject(CallOutput& o, int32_t code) {
  o.e->kind = PORTLOG_ENTRY_REJECT;
  o.e->result = code;
}

void length_error(StreamState& s, CallOutput& o, uint32_t field, uint32_t length) {
  report(s, PORTLOG_DIAG_LENGTH_FIELD, "diag data len %u %u\r\n", field, length);
  reject(o, -4);
}

void decode(StreamState& s, CallOutput& o, const Frame& fr) {
  const uint32_t f_len = fr.length;
  const uint8_t* f = buffer_bytes(s.frame);
  // The length field as unescaped, also from a frame an invalid escape cut
  // short; bytes that never arrived read as 0.
  const uint32_t field = uint32_t(load_le_or_zero(Bytes(f, fr.written), 4, 2));
  if (field != f_len || f_len < kHeader) return length_error(s, o, field, f_len);

  portlog_diag_values& v = o.e->v.diag;
  if (f[6] != 0x98 || load_le16(f + 8) != 0x9198) {
    report(s, PORTLOG_DIAG_NOT_DIAG, "diag data id %02x %04x\r\n", f[6], load_le16(f + 8));
    v.not_diag = 1;
    o.e->kind = PORTLOG_ENTRY_OTHER;
    o.e->result = 1;
    return;
  }
  const uint32_t source = load_le32(f + 16);
  const uint32_t level = (source >> 28) & 7;
  if (level > 5) {
    report(s, PORTLOG_DIAG_LEVEL, "diag data debug level error %d\r\n", level);
    return reject(o, -3);
  }
  write_source_tag(&v.tag, source, kLevelLetters[level]);
  o.e->written |= param(6);

  const Bytes frame(f, f_len);
  std::string_view text;
  uint64_t args_at;
  uint32_t id = 0;
  if (source & 0x80000000u) {
    // No room for the identifier.
    if (f_len < kTraceArgs) return length_error(s, o, field, f_len);
    id = load_le32(f + kHeader);
    v.trace_id = id;
    if (!find_trace(s, id, &text)) {
      report(s, PORTLOG_DIAG_TRACE_ID, "diag data traceId %08x\r\n", id);
      return reject(o, -2);
    }
    args_at = kTraceArgs;
  } else {
    const Bytes inline_text = frame.subspan(kHeader);
    const size_t nul = find_byte(inline_text, 0);
    text = std::string_view(reinterpret_cast<const char*>(inline_text.data()), nul);
    args_at = nul < inline_text.size() ? (kHeader + nul + 4) & ~uint64_t(3) : f_len;
  }
  // A raw record: a star-form item (a value not used here, a 16-bit length n,
  // n bytes) within the frame. One that does not fit is rejected before the
  // header words are handed on.
  const bool raw = id == kRawRecordId;
  const uint64_t data_at = args_at + 6;
  const uint16_t raw_length = raw && data_at <= f_len ? load_le16(f + args_at + 4) : 0;
  if (raw && (data_at > f_len || data_at + raw_length > f_len))
    return length_error(s, o, field, f_len);
  v.word12 = load_le32(f + 12);
  v.word0 = load_le32(f);
  o.e->written |= param(4) | param(5);
  if (args_at % 4 != 0) {
    report(s, PORTLOG_DIAG_ARGS_ALIGN, "diag data pos align 4byte %d\r\n", args_at);
    s.frame.len = 0;
    return reject(o, -1);
  }

  if (raw) {
    o.e->kind = PORTLOG_ENTRY_RAW;
    o.e->result = write_stamped_record(payload_area(o, raw_length + 16u), f + data_at, raw_length);
    o.e->length = uint32_t(o.e->result);
    o.e->written |= param(3);
    return;
  }
  const uint32_t n = render_text(o, kDiagRules, text, clip(frame, args_at, UINT64_MAX));
  if (n != 0) o.e->written |= param(3);
  o.e->kind = PORTLOG_ENTRY_LOG;
  o.e->length = n;
  o.e->result = n != 0 ? int32_t(n) : int32_t(f_len);
}

void begin(StreamState& s, CallOutput& o) {
  frame_call_begin(s, o, PORTLOG_PROTOCOL_DIAG, kDiagFraming);
  o.e->written = param(7) | param(8);  // set to 0 on every call
}

Step step(StreamState& s, CallOutput& o) {
  return frame_call_step<decode>(s, o, kDiagFraming);
}

}  // namespace

const Decoder kDiagDecoder = {
    PORTLOG_PROTOCOL_DIAG, &StreamState::rx, kDiagFraming.flag, kFramerHeldLimit, begin, step};

}  // namespace portlog

using namespace portlog;

extern "C" PORTLOG_API int32_t pyAnalyzeDiag(const uint8_t* data, uint32_t count, uint8_t* out,
                                             uint32_t* word12, uint32_t* word0, SourceTag* tag,
                                             uint32_t* trace_id, uint32_t* not_diag) {
  StreamState& s = legacy_state();
  if (count != 0) prvBufferAppend(&s.rx, data, count);
  portlog_entry record;
  const CallOutput o = run_call<kDiagDecoder>(s, record, out, nullptr);
  const portlog_diag_values& v = o.e->v.diag;
  if (o.e->written & param(4)) *word12 = v.word12;
  if (o.e->written & param(5)) *word0 = v.word0;
  if (o.e->written & param(6)) *tag = v.tag;
  *trace_id = v.trace_id;
  *not_diag = v.not_diag;
  return o.e->result;
}
