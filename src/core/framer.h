// The flag framing that the common-log, SoC-log and diag protocols share.
//
// Every frame has its own start and end flag. The bytes from a start flag to
// the next flag are a frame, and that flag is its end flag. When the byte
// after the end flag is another flag, the end flag closed its frame only;
// otherwise (the next frame lost its start flag, or junk stands between two
// frames) it also opens the next frame. So the end flag is kept until the
// next byte tells, and dropped silently, counted with its frame, when that
// byte is a flag. Two adjacent flags cost one flag, and a frame longer than
// 32,768 bytes on the wire, both flags included, is dropped.
//
// Every decision depends on the bytes alone, never on where a read ended:
// however the stream is cut, the same frames come out with the same offsets,
// and damage costs the damaged frame alone. Bytes in front of the first start
// flag are junk, dropped silently in one piece when the flag arrives (the
// line for a call's bytes without a flag only tells that they were let go).
#pragma once

#include <cstdint>

#include "core/scan.h"
#include "core/stream_state.h"

namespace portlog {

// A protocol's flag, escape and codes, and its framing lines.
struct FlagFraming : EscapeCodes {
  const char* no_head;  // %d: bytes let go, none of them a flag
  const char* rest;     // %d: bytes waiting for an end flag
};

// A frame found and unescaped into the state's frame buffer.
struct Frame {
  uint32_t length;   // unescaped length F; 0 for an invalid escape
  uint32_t written;  // bytes that reached the frame buffer before an invalid escape stopped it
  uint64_t offset;   // stream offset of its start flag
  uint32_t wire;     // its length on the wire, both flags included
  uint64_t counted;  // of those, the bytes not counted in the ledger before
};

enum class FrameStep {
  kContinue,  // a piece was dropped; step again
  kNone,      // no complete frame is buffered: the call ends
  kFrame,     // a frame was consumed from rx
};

// The most bytes a call leaves held in rx: a frame under way that grows
// longer than a frame may be has its bytes let go.
constexpr uint32_t kFramerHeldLimit = PORTLOG_MAX_WIRE_FRAME;

// The received bytes still held for the next frame: a kept flag is not one
// of them.
inline uint64_t bytes_held(const StreamState& s) {
  return s.rx.len - (s.framer.kept_flag ? 1 : 0) + s.framer.let_go;
}

// Starts a decoder call's search: the head flag is looked for anew.
void framer_begin(StreamState& s, const FlagFraming& framing) noexcept;

// One step of the search: drops at most one unusable piece (with its line), or
// consumes the next complete frame and unescapes it into the frame buffer
// (whose length becomes F), which must hold kBufferCapacity bytes.
FrameStep framer_step(StreamState& s, const FlagFraming& framing, Frame& frame) noexcept;

}  // namespace portlog
