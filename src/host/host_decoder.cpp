// pyAnalyzeHost: the RDA host stream decoder.
//
// Packets are found by their start byte, measured by their length and decoded
// where they lie at the front of the frame buffer, which holds the pending
// bytes. A rejected packet costs its 4-byte head only, so that a start byte
// inside it is found by the next call.
#include "host/host_decoder.h"

#include <cstring>

#include "core/buffers.h"
#include "core/bytes.h"
#include "core/decoder.h"
#include "core/source_tag.h"
#include "core/stamped_record.h"
#include "format/render_text.h"
#include "format/walker.h"
#include "host/host_packet.h"
#include "legacy/legacy_state.h"
#include "portlog.h"

namespace portlog {
namespace {

constexpr uint32_t kMaxLength = 8319;
// Written on every call (set to 0 first): parameters 7 to 13.
constexpr uint16_t kAlwaysWritten =
    param(7) | param(8) | param(9) | param(10) | param(11) | param(12) | param(13);

void begin(StreamState&, CallOutput& o) {
  begin_record(o, PORTLOG_PROTOCOL_HOST);
  o.e->written = kAlwaysWritten;
}

// The packet at the front: `length` + 4 bytes, all of them pending.
void take_packet(StreamState& s, CallOutput& o, uint16_t kind, uint32_t length) {
  o.e->kind = kind;
  o.e->offset = s.offset;
  o.e->wire_length = length + kHostHead;
  o.counted = consume(s, {&s.frame, length + kHostHead, 0, false});
}

// Rejects the packet at the front: its 4-byte head goes (all of the pending
// bytes when 4 or fewer are pending), and the rest is searched again.
Step reject(StreamState& s, CallOutput& o, int32_t code) {
  o.e->kind = PORTLOG_ENTRY_REJECT;
  o.e->result = code;
  o.e->offset = s.offset;
  o.e->wire_length = kHostHead < s.frame.len ? kHostHead : s.frame.len;
  o.counted = consume(s, {&s.frame, kHostHead, 0, false});
  return Step::kDone;
}

Step length_error(StreamState& s, CallOutput& o, uint32_t length) {
  report(s, PORTLOG_DIAG_HOST_LENGTH, "rda host data len error %d,retry\r\n", length);
  return reject(s, o, -5);
}

Step event_length_error(StreamState& s, CallOutput& o, uint32_t length) {
  report(s, PORTLOG_DIAG_EVENT_LENGTH, "rda host data event len error %d\r\n", length);
  return reject(s, o, -1);
}

// An event packet whose check byte matched. `p` holds length + 4 bytes.
Step decode_event(StreamState& s, CallOutput& o, const uint8_t* p, uint32_t length) {
  portlog_host_values& v = o.e->v.host;
  const uint8_t flow = p[3];
  if (flow == 0xFD) {
    if (length < 4) return event_length_error(s, o, length);  // no room for the count
    v.fd_byte = p[4];
    const uint16_t n = load_le16(p + 5);
    v.count = n;
    if (n != 0 && length > 4) {
      // Never more than the packet holds; the count then says what was copied.
      const uint32_t held = length - 4;
      const uint32_t copied = n < held ? n : held;
      std::memcpy(payload_area(o, copied), p + 7, copied);
      v.count = uint16_t(copied);
      o.e->length = copied;
      o.e->written |= param(3);
    }
  } else if (flow == 0xFE) {
    if (length < 2) return event_length_error(s, o, length);
    v.fe_byte = p[4];
    v.count = uint16_t(length - 2);
    std::memcpy(payload_area(o, length - 2), p + 5, length - 2);
    o.e->length = length - 2;
    o.e->written |= param(3);
  } else {
    if (length != 6) return event_length_error(s, o, length);
    if (p[4] != 0) {
      report(s, PORTLOG_DIAG_EVENT_HEAD, "rda host data event head error %x\r\n", p[4]);
      return reject(s, o, -2);
    }
    v.ff_flag = 1;
    v.ff_value = load_le32(p + 5);
    o.e->written |= param(14);
  }
  v.flow = flow;
  o.e->result = 1;
  take_packet(s, o, PORTLOG_ENTRY_EVENT, length);
  return Step::kDone;
}

// Writes v in decimal, with leading zeros up to `width` digits.
char* put_decimal(char* p, uint32_t v, unsigned width) {
  char digits[10];
  unsigned n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (; width > n; --width) *p++ = '0';
  while (n != 0) *p++ = digits[--n];
  return p;
}

Step decode_time(StreamState& s, CallOutput& o, const uint8_t* p, uint32_t length) {
  if (length < 8) return length_error(s, o, length);
  const uint32_t date = load_le32(p + 4);
  const uint32_t ms = load_le32(p + 8);
  o.e->kind = PORTLOG_ENTRY_TIME;
  o.e->offset = s.offset;
  o.e->wire_length = 12;
  o.counted = consume(s, {&s.frame, 12, 0, false});
  o.e->v.host.time_flag = 1;
  // "DateTime: %04u-%02u-%02u %02u:%02u:%02u.%03u", at most 38 characters.
  char* const line = reinterpret_cast<char*>(payload_area(o, PORTLOG_HOST_TIME_LINE_CAPACITY));
  char* w = line;
  std::memcpy(w, "DateTime: ", 10);
  w = put_decimal(w + 10, date >> 16, 4);
  *w++ = '-';
  w = put_decimal(w, (date >> 8) & 0xFF, 2);
  *w++ = '-';
  w = put_decimal(w, date & 0xFF, 2);
  *w++ = ' ';
  w = put_decimal(w, ms / 3600000, 2);
  *w++ = ':';
  w = put_decimal(w, (ms / 60000) % 60, 2);
  *w++ = ':';
  w = put_decimal(w, (ms / 1000) % 60, 2);
  *w++ = '.';
  w = put_decimal(w, ms % 1000, 3);
  *w = '\0';
  const uint32_t n = uint32_t(w - line);
  o.e->written |= param(3);
  o.e->length = n;
  o.e->result = int32_t(n);
  return Step::kDone;
}

Step decode_trace(StreamState& s, CallOutput& o, const uint8_t* p, uint32_t length) {
  if (length < 12) return length_error(s, o, length);  // no room for the fixed fields
  const Bytes packet(p, length + kHostHead);
  const uint32_t source = load_le32(p + 8);
  const uint32_t level = (source >> 28) & 7;
  if (level > 5) {
    report(s, PORTLOG_DIAG_LEVEL, "rda host data debug level error %d\r\n", level);
    return reject(s, o, -7);
  }
  portlog_host_values& v = o.e->v.host;
  write_source_tag(&v.tag, source, kLevelLetters[level]);
  o.e->written |= param(6);

  std::string_view text;
  uint64_t args_at;
  uint32_t id = 0;
  if (source & 0x80000000u) {
    id = load_le32(p + 12);
    v.trace_id = id;
    if (!find_trace(s, id, &text)) {
      report(s, PORTLOG_DIAG_TRACE_ID, "diag data traceId %08x\r\n", id);
      return reject(s, o, -8);
    }
    args_at = 16;
  } else {
    const Bytes inline_text = packet.subspan(12);
    const size_t nul = find_byte(inline_text, 0);
    text = std::string_view(reinterpret_cast<const char*>(inline_text.data()), nul);
    args_at = nul < inline_text.size() ? (12 + nul + 4) & ~uint64_t(3) : packet.size();
  }
  // A raw record: a value not used here, a 16-bit count m and m bytes, all
  // within the packet. One that does not fit is rejected before its values
  // are handed on.
  const bool raw = id == kRawRecordId;
  const uint16_t m = raw && packet.size() >= 22 ? load_le16(p + 20) : 0;
  if (raw && (packet.size() < 22 || 22u + m > packet.size())) return length_error(s, o, length);
  v.value6 = load_le16(p + 6);
  v.value4 = load_le16(p + 4);
  o.e->written |= param(4) | param(5);

  if (raw) {
    o.e->result = write_stamped_record(payload_area(o, m + 16u), p + 22, m);
    o.e->length = uint32_t(o.e->result);
    o.e->written |= param(3);
    take_packet(s, o, PORTLOG_ENTRY_RAW, length);
    return Step::kDone;
  }
  const uint32_t n = render_text(o, kDiagRules, text, clip(packet, args_at, UINT64_MAX));
  if (n != 0) o.e->written |= param(3);
  o.e->length = n;
  take_packet(s, o, PORTLOG_ENTRY_LOG, length);
  o.e->result = n != 0 ? int32_t(n) : int32_t(s.frame.len);
  return Step::kDone;
}

// No complete packet is pending: the call ends with the need-more flag.
Step wait(CallOutput& o, uint32_t pending) {
  o.need_more = true;
  o.e->v.host = {};
  o.e->result = int32_t(pending);
  return Step::kDone;
}

Step step(StreamState& s, CallOutput& o) {
  ByteBuffer& pending = s.frame;
  if (pending.len == 0) return wait(o, 0);
  if (pending.len >= kHostHead) {
    const size_t start = find_byte(Bytes(buffer_bytes(pending), pending.len), kHostStart);
    if (start == pending.len) {
      // No start byte: the bytes are let go, and go on the run of junk that
      // ends where a start byte arrives.
      report(s, PORTLOG_DIAG_NO_HEAD, "no rda host data head\r\n");
      s.junk += pending.len;
      pending.len = pending.head = 0;
      return wait(o, 0);
    }
    drop_silently(s, {&pending, uint32_t(start), PORTLOG_DROP_JUNK, false, s.junk});
    s.junk = 0;
  }
  if (pending.len < kHostHead) {
    report(s, PORTLOG_DIAG_HOST_SHORT, "rda host data len %d\r\n", int32_t(pending.len) - 4);
    return wait(o, pending.len);
  }

  const uint8_t* p = buffer_bytes(pending);
  const uint32_t length = (uint32_t(p[1]) << 8) | p[2];
  if (length > kMaxLength) return length_error(s, o, length);
  if (length + kHostHead > pending.len) {
    report(s, PORTLOG_DIAG_HOST_PARTIAL, "rda host data len %d,%d\r\n", length,
           int32_t(pending.len) - 4);
    return wait(o, pending.len);
  }

  const uint8_t flow = p[3];
  if (flow >= 0xFD) {
    const uint8_t computed = prvXorCheck(p + 3, length);
    if (computed != p[length + 3]) {
      report(s, PORTLOG_DIAG_EVENT_CHECK, "rda host data event check error %x,%x\r\n", computed,
             p[length + 3]);
      return reject(s, o, -3);
    }
    return decode_event(s, o, p, length);
  }
  if (length % 4 != 0) {
    report(s, PORTLOG_DIAG_HOST_ALIGN, "rda host data len must align 4byte %d,retry\r\n", length);
    return reject(s, o, -4);
  }
  switch (flow) {
    case 0x96:
      // A check pass: its head goes, and decoding goes on with what follows.
      report_drop(s, PORTLOG_DIAG_CHECK_PASS, {&pending, kHostHead, PORTLOG_DROP_CHECK_PASS, false},
                  "rda host data flowid %02x check pass\r\n", flow);
      return Step::kContinue;
    case 0xA2:
      return decode_time(s, o, p, length);
    case 0x70:
    case 0x98:
      return decode_trace(s, o, p, length);
    default:
      report(s, PORTLOG_DIAG_FLOW_ID, "rda host data flowid %02x\r\n", flow);
      return reject(s, o, -6);
  }
}

}  // namespace

// A call leaves fewer bytes pending than a whole packet of the largest length.
const Decoder kHostDecoder = {PORTLOG_PROTOCOL_HOST,
                              &StreamState::frame,
                              kHostStart,
                              kMaxLength + kHostHead - 1,
                              begin,
                              step};

}  // namespace portlog

using namespace portlog;

extern "C" PORTLOG_API int32_t pyAnalyzeHost(const uint8_t* data, uint32_t count, uint8_t* out,
                                             uint32_t* value6, uint32_t* value4, SourceTag* tag,
                                             uint32_t* trace_id, uint8_t* need_more,
                                             uint8_t* time_flag, uint8_t* ff_flag, uint8_t* fd_byte,
                                             uint8_t* fe_byte, uint16_t* event_count,
                                             uint32_t* ff_value) {
  StreamState& s = legacy_state();
  if (count != 0) prvBufferAppend(&s.frame, data, count);
  portlog_entry record;
  const CallOutput o = run_call<kHostDecoder>(s, record, out, nullptr);
  const portlog_host_values& v = o.e->v.host;
  if (o.e->written & param(4)) *value6 = v.value6;
  if (o.e->written & param(5)) *value4 = v.value4;
  if (o.e->written & param(6)) *tag = v.tag;
  *trace_id = v.trace_id;
  *need_more = o.need_more ? 1 : 0;
  *time_flag = v.time_flag;
  *ff_flag = v.ff_flag;
  *fd_byte = v.fd_byte;
  *fe_byte = v.fe_byte;
  *event_count = v.count;
  if (o.e->written & param(14)) *ff_value = v.ff_value;
  return o.e->result;
}
