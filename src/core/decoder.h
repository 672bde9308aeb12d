// One call of a stream decoder, shared by the exported decoders and the
// stream API: the call's outcome as a record, and the protocols' decoders.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/framer.h"
#include "core/stream_state.h"
#include "portlog.h"

namespace portlog {

// Bit k of portlog_entry::written: the exported decoder writes its parameter k.
constexpr uint16_t param(unsigned k) {
  return uint16_t(1u << k);
}

// What one decoder call produced.
struct CallOutput {
  // The record, where the caller wants it; kind 0 when nothing was decoded.
  // `result` is what the exported decoder returns either way.
  portlog_entry* e;
  uint8_t* out;  // the output area for texts and bytes, `room` bytes
  uint32_t room;
  uint8_t* spare;    // PORTLOG_TEXT_CAPACITY bytes for what has no room in `out`
  uint8_t* raw;      // common log: where a misaligned frame goes; null: as any payload
  uint8_t* payload;  // where the record's `length` payload bytes are
  uint64_t counted;  // bytes of the stream the record accounts for in the ledger
  bool need_more;    // host: no complete packet is pending
};

enum class Step {
  kContinue,  // the call goes on
  kDone,      // the call is over; `e` holds its outcome
};

struct Decoder {
  uint16_t protocol;
  ByteBuffer StreamState::*input;  // the buffer that received bytes are appended to
  uint8_t start;                   // the byte a frame or packet starts with
  uint32_t held_limit;             // the most bytes a call leaves held in `input`
  // Starts a call (after its bytes were appended); clears `o`'s record.
  void (*begin)(StreamState& s, CallOutput& o);
  // Advances the call by one step: each step reports at most a few lines.
  Step (*step)(StreamState& s, CallOutput& o);
};

// Where a payload of `n` bytes is written, which it then is: `out`, or the
// spare area when `out` has no room for it.
inline uint8_t* payload_area(CallOutput& o, uint32_t n) {
  o.payload = n <= o.room ? o.out : o.spare;
  return o.payload;
}

// A whole call with its record in `record` and outputs to `out` (and
// `raw`), as the exported decoders make it: `out` holds PORTLOG_TEXT_CAPACITY
// bytes.
template <const Decoder& D>
CallOutput run_call(StreamState& s, portlog_entry& record, uint8_t* out, uint8_t* raw) noexcept {
  CallOutput o;
  o.e = &record;
  o.out = out;
  o.room = PORTLOG_TEXT_CAPACITY;
  o.spare = out;
  o.raw = raw;
  D.begin(s, o);
  while (D.step(s, o) == Step::kContinue) {
  }
  return o;
}

// Starts the call's record, empty.
inline void begin_record(CallOutput& o, uint16_t protocol) {
  *o.e = {};
  o.e->protocol = protocol;
  o.payload = nullptr;
  o.counted = 0;
  o.need_more = false;
}

// The frame decoders write a whole unescaped frame into the frame buffer.
// frame_buffer_ready makes sure it exists with at least kBufferCapacity
// bytes: make_frame_buffer creates it (its content is overwritten by the
// next frame anyway) when it is absent or smaller, as after the host decoder
// created it for a few bytes. False when no block can be obtained.
bool make_frame_buffer(StreamState& s) noexcept;
inline bool frame_buffer_ready(StreamState& s) noexcept {
  return (s.frame.data != nullptr && s.frame.size >= kBufferCapacity) || make_frame_buffer(s);
}

// A call of a frame protocol's decoder: the framer's search begins, each step
// drops a piece or finds a frame, and the step that finds one hands it to
// `Decode` with the record's offset, wire length and ledger bytes set.
void frame_call_begin(StreamState& s, CallOutput& o, uint16_t protocol,
                      const FlagFraming& framing) noexcept;
template <void (*Decode)(StreamState& s, CallOutput& o, const Frame& frame)>
Step frame_call_step(StreamState& s, CallOutput& o, const FlagFraming& framing) noexcept {
  if (!frame_buffer_ready(s)) return Step::kDone;
  Frame frame;
  switch (framer_step(s, framing, frame)) {
    case FrameStep::kContinue:
      return Step::kContinue;
    case FrameStep::kNone:
      return Step::kDone;
    case FrameStep::kFrame:
      break;
  }
  o.e->offset = frame.offset;
  o.e->wire_length = frame.wire;
  o.counted = frame.counted;
  Decode(s, o, frame);
  return Step::kDone;
}

// Finds a trace identifier's format text through the stream's table.
inline bool find_trace(const StreamState& s, uint32_t id, std::string_view* text) {
  return s.lookup.find != nullptr && s.lookup.find(s.lookup.table, id, text);
}

}  // namespace portlog
