// pyAnalyzeDiag: the UIS diag stream decoder.
//
// Frame, unescaped: first header word (4), frame length (2), id byte 0x98, a
// byte not used, id word 0x9198, two bytes not used, second header word (4),
// source word (4); then a trace identifier (trace flag set) or a format text
// ending in a NUL and padded to 4; then the argument block (diag layout).
#include "core/buffers.h"
#include "core/bytes.h"
#include "core/framer.h"
#include "core/report.h"
#include "core/source_tag.h"
#include "core/stamped_record.h"
#include "diag/trace_table.h"
#include "format/walker.h"
#include "portlog.h"

using namespace portlog;

namespace {

const FlagFraming kDiagFraming = {
    0x7E,
    0x7D,
    0x5E,
    0x5D,
    "no head, rest %d\r\n",
    "msg no finish %u,%02x\r\n",
    "rest %dbyte",
    "no diag data head %u %02x %02x\r\n",
};

constexpr uint32_t kHeader = 20;
constexpr uint32_t kTraceArgs = 24;

int32_t length_error(uint32_t field, uint32_t length) {
  report("diag data len %u %u\r\n", unsigned(field), unsigned(length));
  return -4;
}

}  // namespace

extern "C" PORTLOG_API int32_t pyAnalyzeDiag(const uint8_t* data, uint32_t count, uint8_t* out,
                                             uint32_t* word12, uint32_t* word0, SourceTag* tag,
                                             uint32_t* trace_id, uint32_t* not_diag) {
  *trace_id = 0;
  *not_diag = 0;
  if (count != 0) prvBufferAppend(&rxBuffer, data, count);
  if (!frame_buffer_ready()) return 0;

  const FrameResult r = next_frame(kDiagFraming);
  if (r.status == FrameStatus::kDroppedAll) return -1;
  if (r.status != FrameStatus::kFrame) return 0;

  const uint32_t f_len = r.length;
  const uint8_t* f = buffer_bytes(frameBuffer);
  // The length field as unescaped, also from a frame an invalid escape cut
  // short; bytes that never arrived read as 0.
  const uint32_t field = uint32_t(load_le_or_zero(Bytes(f, r.written), 4, 2));
  if (field != f_len || f_len < kHeader) return length_error(field, f_len);

  if (f[6] != 0x98 || load_le16(f + 8) != 0x9198) {
    report("diag data id %02x %04x\r\n", unsigned(f[6]), unsigned(load_le16(f + 8)));
    *not_diag = 1;
    return 1;
  }
  const uint32_t source = load_le32(f + 16);
  const uint32_t level = (source >> 28) & 7;
  if (level > 5) {
    report("diag data debug level error %d\r\n", int(level));
    return -3;
  }
  write_source_tag(tag, source, kLevelLetters[level]);

  const Bytes frame(f, f_len);
  std::string_view text;
  uint64_t args_at;
  uint32_t id = 0;
  if (source & 0x80000000u) {
    if (f_len < kTraceArgs) return length_error(field, f_len);  // no room for the identifier
    id = load_le32(f + kHeader);
    *trace_id = id;
    const UISTraceDBItem* item = prvTraceLookup(id);
    if (item == nullptr) {
      report("diag data traceId %08x\r\n", unsigned(id));
      return -2;
    }
    text = trace_text(*item);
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
  if (raw && (data_at > f_len || data_at + raw_length > f_len)) return length_error(field, f_len);
  *word12 = load_le32(f + 12);
  *word0 = load_le32(f);
  if (args_at % 4 != 0) {
    report("diag data pos align 4byte %d\r\n", int(args_at));
    frameBuffer.len = 0;
    return -1;
  }

  if (raw) return write_stamped_record(out, f + data_at, raw_length);
  const uint32_t n = format_log_text(kDiagRules, text, clip(frame, args_at, UINT64_MAX), true,
                                     reinterpret_cast<char*>(out));
  return n != 0 ? int32_t(n) : int32_t(f_len);
}
