#include "core/decoder.h"

#include "format/walker.h"

namespace portlog {

const Decoder* decoder_for(uint32_t protocol) noexcept {
  switch (protocol) {
    case PORTLOG_PROTOCOL_COMMON:
      return &kCommonDecoder;
    case PORTLOG_PROTOCOL_SOC:
      return &kSocDecoder;
    case PORTLOG_PROTOCOL_HOST:
      return &kHostDecoder;
    case PORTLOG_PROTOCOL_DIAG:
      return &kDiagDecoder;
    default:
      return nullptr;
  }
}

uint32_t render_text(CallOutput& o, const FormatRules& rules, std::string_view text,
                     Bytes args) noexcept {
  bool cut = false;
  uint32_t n =
      format_log_text(rules, text, args, true, reinterpret_cast<char*>(o.out), o.room, &cut);
  o.payload = o.out;
  if (cut && o.room < PORTLOG_TEXT_CAPACITY) {
    // It does not fit where the record is written: it is rendered aside.
    n = format_log_text(rules, text, args, true, reinterpret_cast<char*>(o.spare));
    o.payload = o.spare;
  }
  return n;
}

void frame_call_begin(StreamState& s, CallOutput& o, uint16_t protocol,
                      const FlagFraming& framing) noexcept {
  begin_record(o, protocol);
  framer_begin(s, framing);
}

bool frame_buffer_ready(StreamState& s) noexcept {
  if (s.frame.data != nullptr && s.frame.size >= kBufferCapacity) return true;
  buffer_recreate(&s.frame, kBufferCapacity);
  return s.frame.data != nullptr;
}

}  // namespace portlog
