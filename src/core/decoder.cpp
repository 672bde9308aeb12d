/*
 * Sets up frame decoding: an empty record, framer state and the frame buffer.
 */
#include "core/decoder.h"

namespace portlog {

void frame_call_begin(StreamState& s, CallOutput& o, uint16_t protocol,
                      const FlagFraming& framing) noexcept {
  begin_record(o, protocol);
  framer_begin(s, framing);
}

bool make_frame_buffer(StreamState& s) noexcept {
  buffer_recreate(&s.frame, kBufferCapacity);
  // A failed allocation leaves data null.
  return s.frame.data != nullptr;
}

}  // namespace portlog
