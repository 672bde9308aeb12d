// The flag framing that the common-log, SoC-log and diag protocols share.
//
// Every frame has its own start and end flag. A flag is an end flag when it is
// the last byte received or is followed by another flag; a flag followed by any
// other byte means that the frame before it lost its end flag, and that frame
// is dropped while the flag opens the next one. Two adjacent flags cost one
// flag, and a frame longer than 32,768 bytes on the wire, both flags
// included, is dropped.
//
// An end flag that is the last byte received may also be the start of the
// next frame, when the frame it closed had lost its own end flag: it is kept
// until the next byte tells, and dropped silently when that byte is a flag.
// So damage costs the damaged frame alone, wherever the stream is split.
#pragma once

#include <cstdint>

#include "core/stream_state.h"

namespace portlog {

struct FlagFraming {
  uint8_t flag;
  uint8_t escape;
  uint8_t flag_code;     // escape + flag_code stands for the flag
  uint8_t escape_code;   // escape + escape_code stands for the escape
  const char* no_head;   // %d: bytes dropped, none of them a flag
  const char* lost_end;  // %u,%02x: the flag's index, the byte after it
  const char* rest;      // %d: bytes waiting for an end flag
};

// A frame found and unescaped into the state's frame buffer.
struct Frame {
  uint32_t length;   // unescaped length F; 0 for an invalid escape
  uint32_t written;  // bytes that reached the frame buffer before an invalid escape stopped it
  uint64_t offset;   // stream offset of its start flag
  uint32_t wire;     // its length on the wire, both flags included
  uint32_t counted;  // of those, the bytes not counted in the ledger before
};

enum class FrameStep {
  kContinue,  // a piece was dropped; step again
  kNone,      // no complete frame is buffered: the call ends
  kFrame,     // a frame was consumed from rx
};

// The received bytes still held for the next frame: a kept flag is not one
// of them.
inline uint32_t bytes_held(const StreamState& s) {
  return s.rx.len - (s.framer.kept_flag ? 1 : 0) + s.framer.let_go;
}

// Starts a decoder call's search: the head flag is looked for anew.
void framer_begin(StreamState& s, const FlagFraming& framing) noexcept;

// One step of the search: drops at most one unusable piece (with its line), or
// consumes the next complete frame and unescapes it into the frame buffer
// (whose length becomes F), which must hold kBufferCapacity bytes.
FrameStep framer_step(StreamState& s, const FlagFraming& framing, Frame& frame) noexcept;

}  // namespace portlog
