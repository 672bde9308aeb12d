#include "core/decoder.h"

namespace portlog {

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
