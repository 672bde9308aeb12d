// pySoclogAnalyze: the SoC log stream decoder.
#include "soclog/soc_decoder.h"

#include <cstring>

#include "core/buffers.h"
#include "core/bytes.h"
#include "core/decoder.h"
#include "core/framer.h"
#include "format/render_text.h"
#include "format/walker.h"
#include "legacy/legacy_state.h"
#include "portlog.h"
#include "soclog/soc_frame.h"

namespace portlog {
namespace {

// Checks one unescaped frame at a time and turns it into a record. The framing helpers, given
// these settings, pass each frame to decode, which rejects it on length or CRC, or fills a data
// record or a rendered log record depending on the kind word. The written bits name the values
// that were set, numbered by their position among pySoclogAnalyze's parameters. That export runs
// the decoder on the process-wide state and copies out only the marked values.
constexpr FlagFraming kSocFraming = {
    {0xA5, 0xA6, 0x01, 0x02},
    "no head, total %d\r\n",
    "rest %dbyte, wait next packet\r\n",
};

// 24 + 2 = 26 bytes, a frame with an empty payload; passing this check keeps the fixed header
// offsets read in decode inside the frame.
constexpr uint32_t kMinFrame = kSocHeader + kSocCrc;

// The negative code becomes the export's return value, and a stream's ledger negates it to pick
// the reject class.
void reject(StreamState& s, CallOutput& o, int32_t code) {
  report(s, PORTLOG_DIAG_RX_REST, "error! rx rest %d\r\n", bytes_held(s));
  o.e->kind = PORTLOG_ENTRY_REJECT;
  o.e->result = code;
}

// The name word: a one-byte value, then eight 7-bit characters.
SocSourceTag soc_source_tag(uint64_t word) {
  SocSourceTag tag = {};
  uint8_t length = 0;
  bool ended = false;
  for (int k = 0; k < 8; ++k) {
    // Character k starts at bit 8 + 7k, so the last one takes bits 57 to 63 and the word is used
    // up exactly.
    const uint8_t c = uint8_t((word >> (8 + 7 * k)) & 0x7F);
    // The first zero ends the name for good: later nonzero characters are ignored and their places
    // stay zero.
    if (c == 0) ended = true;
    if (!ended) {
      tag.name[k] = c;
      ++length;
    }
  }
  // Counts the value byte too: three characters give 4, and the range is 1 to 9.
  tag.length = uint8_t(length + 1);
  tag.value = uint8_t(word);
  return tag;
}

void decode(StreamState& s, CallOutput& o, const Frame& fr) {
  const uint32_t m = fr.length;
  const uint8_t* f = buffer_bytes(s.frame);
  if (m < kMinFrame) {
    report(s, PORTLOG_DIAG_TOO_SHORT, "msg too short, %u\r\n", m);
    reject(s, o, -4);
    return;
  }
  const uint16_t computed = prvCrc16(f, uint16_t(m - kSocCrc));
  const uint16_t received = load_le16(f + m - kSocCrc);
  if (computed != received) {
    report(s, PORTLOG_DIAG_CRC, "msg crc check failed, %x, %x\r\n", computed, received);
    reject(s, o, -5);
    return;
  }
  // Cuts off the CRC, so that dropping the header later leaves just the payload as text and
  // arguments.
  s.frame.len = m - kSocCrc;
  const uint32_t payload = m - kMinFrame;

  portlog_soc_values& v = o.e->v.soc;
  v.value0 = load_le64(f);
  v.value20 = load_le16(f + 20);
  v.value22 = f[22];
  v.value23 = f[23];
  o.e->written = param(4) | param(5) | param(7) | param(8) | param(9);
  const uint32_t frame_kind = load_le32(f + 16);
  if (frame_kind != 0) {
    // A data frame: the header's payload length, but never more than the frame holds.
    v.frame_kind = frame_kind;
    v.value8 = load_le32(f + 8);
    o.e->written |= param(10);
    const uint32_t stated = load_le32(f + 12);
    // With 40 payload bytes, a stated 100 delivers 40 and a stated 10 delivers 10.
    const uint32_t delivered = stated < payload ? stated : payload;
    std::memcpy(payload_area(o, delivered), f + kSocHeader, delivered);
    if (delivered != 0) o.e->written |= param(3);
    o.e->kind = PORTLOG_ENTRY_DATA;
    o.e->length = delivered;
    o.e->result = int32_t(delivered);
    return;
  }

  v.frame_kind = 0;
  // Bytes 8 to 15 hold the name word here, where a data frame has value8 and its stated length.
  v.tag = soc_source_tag(load_le64(f + 8));
  o.e->written |= param(6);
  prvBufferDropFront(&s.frame, kSocHeader);
  const Bytes line(buffer_bytes(s.frame), s.frame.len);

  // The arguments start at the first multiple of 4 above the text's NUL.
  const size_t nul = find_byte(line, 0);
  // A NUL at 3 gives 4, and one at 4 gives 8. Without a NUL this is the payload size, so only such
  // a text can fail the alignment check: 10 bytes are rejected, 8 pass.
  const uint64_t args_at = nul < line.size() ? (nul + 4) & ~size_t(3) : line.size();
  if (args_at % 4 != 0) {
    report(s, PORTLOG_DIAG_ARGS_ALIGN, "common log data pos align 4byte %d\r\n", args_at);
    s.frame.len = 0;
    reject(s, o, -1);
    return;
  }
  // A text without a NUL ends with the payload; arguments that would start
  // past its end are empty.
  const uint32_t n =
      render_text(o, kSocRules, std::string_view(reinterpret_cast<const char*>(line.data()), nul),
                  clip(line, args_at, UINT64_MAX));
  o.e->kind = PORTLOG_ENTRY_LOG;
  if (n != 0) o.e->written |= param(3);
  o.e->length = n;
  // When nothing was rendered, the result is the payload's size, while the record's length stays
  // 0.
  o.e->result = n != 0 ? int32_t(n) : int32_t(s.frame.len);
}

void begin(StreamState& s, CallOutput& o) {
  frame_call_begin(s, o, PORTLOG_PROTOCOL_SOC, kSocFraming);
}

Step step(StreamState& s, CallOutput& o) {
  return frame_call_step<decode>(s, o, kSocFraming);
}

}  // namespace

const Decoder kSocDecoder = {
    PORTLOG_PROTOCOL_SOC, &StreamState::rx, kSocFraming.flag, kFramerHeldLimit, begin, step};

}  // namespace portlog

using namespace portlog;

extern "C" PORTLOG_API int32_t pySoclogAnalyze(const uint8_t* data, uint32_t count, uint8_t* out,
                                               uint64_t* value0, uint16_t* value20,
                                               SocSourceTag* tag, uint8_t* value23,
                                               uint8_t* value22, uint32_t* kind, uint32_t* value8) {
  StreamState& s = legacy_state();
  if (s.frame.data == nullptr) pyCommonlogInit();
  // A count of 0 adds nothing but still runs a call on the bytes already buffered.
  if (count != 0) prvBufferAppend(&s.rx, data, count);
  portlog_entry record;
  const CallOutput o = run_call<kSocDecoder>(s, record, out, nullptr);
  const portlog_soc_values& v = o.e->v.soc;
  // A result of -1 still stores the header values and the tag, since decode marked them before it
  // checked the alignment.
  if (o.e->written & param(4)) *value0 = v.value0;
  if (o.e->written & param(5)) *value20 = v.value20;
  if (o.e->written & param(6)) *tag = v.tag;
  if (o.e->written & param(7)) *value23 = v.value23;
  if (o.e->written & param(8)) *value22 = v.value22;
  if (o.e->written & param(9)) *kind = v.frame_kind;
  if (o.e->written & param(10)) *value8 = v.value8;
  return o.e->result;
}
