// pyAnalyzeHost: the RDA host stream decoder.
//
// Packets are found by their start byte, measured by their length and decoded
// where they lie at the front of frameBuffer. A rejected packet costs its
// 4-byte head only, so that a start byte inside it is found by the next call.
#include <cstdio>
#include <cstring>

#include "core/buffers.h"
#include "core/bytes.h"
#include "core/report.h"
#include "core/source_tag.h"
#include "core/stamped_record.h"
#include "diag/trace_table.h"
#include "format/walker.h"
#include "host/host_packet.h"
#include "portlog.h"

using namespace portlog;

namespace {

constexpr uint32_t kMaxLength = 8319;

struct HostOutputs {
  uint8_t* out;
  uint32_t* value6;
  uint32_t* value4;
  SourceTag* tag;
  uint32_t* trace_id;
  uint8_t* need_more;
  uint8_t* time_flag;
  uint8_t* ff_flag;
  uint8_t* fd_byte;
  uint8_t* fe_byte;
  uint16_t* count;
  uint32_t* ff_value;
};

void remove(uint32_t n) {
  prvBufferDropFront(&frameBuffer, n);
}

int32_t reject(int32_t code) {
  remove(kHostHead);  // all of them when 4 or fewer are pending
  return code;
}

int32_t length_error(uint32_t length) {
  report("rda host data len error %d,retry\r\n", int(length));
  return reject(-5);
}

int32_t event_length_error(uint32_t length) {
  report("rda host data event len error %d\r\n", int(length));
  return reject(-1);
}

// An event packet whose check byte matched. `p` holds length + 4 bytes.
int32_t decode_event(const uint8_t* p, uint32_t length, const HostOutputs& o) {
  const uint8_t flow = p[3];
  if (flow == 0xFD) {
    if (length < 4) return event_length_error(length);  // no room for the count
    *o.fd_byte = p[4];
    const uint16_t n = load_le16(p + 5);
    *o.count = n;
    if (n != 0 && length > 4) {
      // Never more than the packet holds; the count then says what was copied.
      const uint32_t held = length - 4;
      const uint32_t copied = n < held ? n : held;
      std::memcpy(o.out, p + 7, copied);
      *o.count = uint16_t(copied);
    }
  } else if (flow == 0xFE) {
    if (length < 2) return event_length_error(length);
    *o.fe_byte = p[4];
    *o.count = uint16_t(length - 2);
    std::memcpy(o.out, p + 5, length - 2);
  } else {
    if (length != 6) return event_length_error(length);
    if (p[4] != 0) {
      report("rda host data event head error %x\r\n", unsigned(p[4]));
      return reject(-2);
    }
    *o.ff_flag = 1;
    *o.ff_value = load_le32(p + 5);
  }
  remove(length + kHostHead);
  return 1;
}

int32_t decode_time(const uint8_t* p, uint32_t length, const HostOutputs& o) {
  if (length < 8) return length_error(length);
  const uint32_t date = load_le32(p + 4);
  const uint32_t ms = load_le32(p + 8);
  remove(12);
  *o.time_flag = 1;
  const int n =
      std::snprintf(reinterpret_cast<char*>(o.out), PORTLOG_HOST_TIME_LINE_CAPACITY,
                    "DateTime: %04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(date >> 16),
                    unsigned((date >> 8) & 0xFF), unsigned(date & 0xFF), unsigned(ms / 3600000),
                    unsigned((ms / 60000) % 60), unsigned((ms / 1000) % 60), unsigned(ms % 1000));
  return int32_t(n);
}

int32_t decode_trace(const uint8_t* p, uint32_t length, const HostOutputs& o) {
  if (length < 12) return length_error(length);  // no room for the fixed fields
  const Bytes packet(p, length + kHostHead);
  const uint32_t source = load_le32(p + 8);
  const uint32_t level = (source >> 28) & 7;
  if (level > 5) {
    report("rda host data debug level error %d\r\n", int(level));
    return reject(-7);
  }
  write_source_tag(o.tag, source, kLevelLetters[level]);

  std::string_view text;
  uint64_t args_at;
  uint32_t id = 0;
  if (source & 0x80000000u) {
    id = load_le32(p + 12);
    *o.trace_id = id;
    const UISTraceDBItem* item = prvTraceLookup(id);
    if (item == nullptr) {
      report("diag data traceId %08x\r\n", unsigned(id));
      return reject(-8);
    }
    text = trace_text(*item);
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
  if (raw && (packet.size() < 22 || 22u + m > packet.size())) return length_error(length);
  *o.value6 = load_le16(p + 6);
  *o.value4 = load_le16(p + 4);

  if (raw) {
    const int32_t r = write_stamped_record(o.out, p + 22, m);
    remove(length + kHostHead);
    return r;
  }
  const uint32_t n = format_log_text(kDiagRules, text, clip(packet, args_at, UINT64_MAX), true,
                                     reinterpret_cast<char*>(o.out));
  remove(length + kHostHead);
  return n != 0 ? int32_t(n) : int32_t(frameBuffer.len);
}

}  // namespace

extern "C" PORTLOG_API int32_t pyAnalyzeHost(const uint8_t* data, uint32_t count, uint8_t* out,
                                             uint32_t* value6, uint32_t* value4, SourceTag* tag,
                                             uint32_t* trace_id, uint8_t* need_more,
                                             uint8_t* time_flag, uint8_t* ff_flag, uint8_t* fd_byte,
                                             uint8_t* fe_byte, uint16_t* event_count,
                                             uint32_t* ff_value) {
  const HostOutputs o = {out,       value6,  value4,  tag,     trace_id,    need_more,
                         time_flag, ff_flag, fd_byte, fe_byte, event_count, ff_value};
  *trace_id = 0;
  *need_more = *time_flag = *ff_flag = *fd_byte = *fe_byte = 0;
  *event_count = 0;
  if (count != 0) prvBufferAppend(&frameBuffer, data, count);

  ByteBuffer& pending = frameBuffer;
  for (;;) {
    if (pending.len == 0) {
      *need_more = 1;
      return 0;
    }
    if (pending.len >= kHostHead) {
      const size_t start = find_byte(Bytes(buffer_bytes(pending), pending.len), kHostStart);
      if (start == pending.len) {
        remove(pending.len);
        report("no rda host data head\r\n");
        return -10;
      }
      remove(uint32_t(start));
    }
    if (pending.len < kHostHead) {
      *need_more = 1;
      report("rda host data len %d\r\n", int(pending.len) - 4);
      return int32_t(pending.len);
    }

    const uint8_t* p = buffer_bytes(pending);
    const uint32_t length = (uint32_t(p[1]) << 8) | p[2];
    if (length > kMaxLength) return length_error(length);
    if (length + kHostHead > pending.len) {
      report("rda host data len %d,%d\r\n", int(length), int(pending.len) - 4);
      *need_more = 1;
      return int32_t(pending.len);
    }

    const uint8_t flow = p[3];
    if (flow >= 0xFD) {
      const uint8_t computed = prvXorCheck(p + 3, length);
      if (computed != p[length + 3]) {
        report("rda host data event check error %x,%x\r\n", unsigned(computed),
               unsigned(p[length + 3]));
        return reject(-3);
      }
      return decode_event(p, length, o);
    }
    if (length % 4 != 0) {
      report("rda host data len must align 4byte %d,retry\r\n", int(length));
      return reject(-4);
    }
    switch (flow) {
      case 0x96:
        // A check pass: its head goes, and decoding goes on with what follows.
        report("rda host data flowid %02x check pass\r\n", unsigned(flow));
        remove(kHostHead);
        continue;
      case 0xA2:
        return decode_time(p, length, o);
      case 0x70:
      case 0x98:
        return decode_trace(p, length, o);
      default:
        report("rda host data flowid %02x\r\n", unsigned(flow));
        return reject(-6);
    }
  }
}
