#include "core/decoder.h"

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

CallOutput run_call(StreamState& s, const Decoder& d, uint8_t* out, uint8_t* raw) noexcept {
  CallOutput o;
  o.out = out;
  o.raw = raw;
  d.begin(s, o);
  while (d.step(s, o) == Step::kContinue) {
  }
  return o;
}

bool frame_buffer_ready(StreamState& s) noexcept {
  if (s.frame.data != nullptr && s.frame.size >= kBufferCapacity) return true;
  buffer_recreate(&s.frame, kBufferCapacity);
  return s.frame.data != nullptr;
}

}  // namespace portlog
