// pyCommonlogAnalyze: the common log stream decoder.
//
// Frame, unescaped: 8-byte leading field, 32-bit source word, format text
// ending in a NUL and padded to a multiple of 4, argument block (common layout).
#include <cstring>

#include "commonlog/common_decoder.h"
#include "core/buffers.h"
#include "core/bytes.h"
#include "core/decoder.h"
#include "core/framer.h"
#include "core/source_tag.h"
#include "format/render_text.h"
#include "format/walker.h"
#include "legacy/legacy_state.h"
#include "portlog.h"

namespace portlog {
namespace {

constexpr FlagFraming kCommonFraming = {
    {0x7E, 0x7D, 0x02, 0x01},
    "no head, rest %d\r\n",
    "rest %dbyte\r\n",
};

constexpr uint32_t kHeader = 12;

// A consumed frame that is not decoded: "error! rx rest %d" (no line end).
void reject(StreamState& s, CallOutput& o, int32_t code) {
  report(s, PORTLOG_DIAG_RX_REST, "error! rx rest %d", bytes_held(s));
  o.e->kind = PORTLOG_ENTRY_REJECT;
  o.e->result = code;
}

void decode(StreamState& s, CallOutput& o, const Frame& fr) {
  const uint32_t f = fr.length;
  const uint8_t* frame = buffer_bytes(s.frame);
  if (f % 4 != 0) {
    // Misaligned: handed back raw.
    uint8_t* to = o.raw != nullptr ? o.raw : payload_area(o, f);
    std::memcpy(to, frame, f);
    o.payload = to;
    o.e->length = f;
    o.e->written = param(6);
    reject(s, o, -int32_t(f));
    return;
  }
  // A bad escape (F = 0), no room for the header and a text, or a text
  // without a NUL: consumed, and reported so that the caller's loop goes on.
  const Bytes body = f > kHeader ? Bytes(frame + kHeader, f - kHeader) : Bytes();
  const size_t nul = find_byte(body, 0);
  if (nul == body.size()) {
    reject(s, o, PORTLOG_COMMON_BAD_FRAME);
    return;
  }

  portlog_common_values& v = o.e->v.common;
  std::memcpy(v.lead, frame, PORTLOG_COMMON_LEAD_SIZE);
  write_source_tag(&v.tag, load_le32(frame + 8), 'D');
  prvBufferDropFront(&s.frame, kHeader);

  // The text area: the NUL and padding to a multiple of 4; the arguments follow.
  const uint32_t t = uint32_t(round_up4(nul + 1));
  const uint8_t* area = buffer_bytes(s.frame);
  const uint32_t n =
      render_text(o, kCommonRules, std::string_view(reinterpret_cast<const char*>(area), nul),
                  Bytes(area + t, s.frame.len - t));
  o.e->kind = PORTLOG_ENTRY_LOG;
  o.e->written = uint16_t(param(4) | param(5) | (n != 0 ? param(3) : 0));
  o.e->length = n;
  o.e->result = n != 0 ? int32_t(n) : int32_t(s.frame.len);
}

void begin(StreamState& s, CallOutput& o) {
  frame_call_begin(s, o, PORTLOG_PROTOCOL_COMMON, kCommonFraming);
}

Step step(StreamState& s, CallOutput& o) {
  return frame_call_step<decode>(s, o, kCommonFraming);
}

}  // namespace

const Decoder kCommonDecoder = {
    PORTLOG_PROTOCOL_COMMON, &StreamState::rx, kCommonFraming.flag, kFramerHeldLimit, begin, step};

}  // namespace portlog

using namespace portlog;

extern "C" PORTLOG_API int32_t pyCommonlogAnalyze(const uint8_t* data, uint32_t count, char* text,
                                                  uint8_t* lead, SourceTag* tag, uint8_t* raw) {
  StreamState& s = legacy_state();
  if (count != 0) prvBufferAppend(&s.rx, data, count);
  portlog_entry record;
  const CallOutput o = run_call<kCommonDecoder>(s, record, reinterpret_cast<uint8_t*>(text), raw);
  if (o.e->written & param(4)) std::memcpy(lead, o.e->v.common.lead, PORTLOG_COMMON_LEAD_SIZE);
  if (o.e->written & param(5)) *tag = o.e->v.common.tag;
  return o.e->result;
}
