// The flag framing that the common-log, SoC-log and diag protocols share.
//
// Every frame has its own start and end flag. A flag is an end flag when it is
// the last byte received or is followed by another flag; a flag followed by any
// other byte means that the frame before it lost its end flag, and that frame
// is dropped. Two adjacent flags cost one flag, and a frame longer than
// 32,768 bytes on the wire, both flags included, is dropped.
#pragma once

#include <cstdint>

#include "core/buffers.h"

namespace portlog {

struct FlagFraming {
  uint8_t flag;
  uint8_t escape;
  uint8_t flag_code;     // escape + flag_code stands for the flag
  uint8_t escape_code;   // escape + escape_code stands for the escape
  const char* no_head;   // %d: bytes dropped, none of them a flag
  const char* lost_end;  // %u,%02x: the flag's index, the byte after it
  const char* rest;      // %d: bytes waiting for an end flag
  // %u %02x %02x (bytes dropped, first, last), or null: when a frame lost its
  // end flag during the call and no end flag follows, everything buffered is
  // dropped with this line.
  const char* drop_all;
};

enum class FrameStatus {
  kNone,       // no complete frame buffered (bytes may have been dropped)
  kFrame,      // a frame was consumed from rxBuffer
  kDroppedAll  // a frame lost its end flag and the rest held none: all dropped
};

struct FrameResult {
  FrameStatus status;
  // For kFrame: the unescaped length F, 0 for an invalid escape. `written`
  // counts the bytes that reached frameBuffer before an invalid escape stopped
  // the unescaping; they are the frame's own bytes.
  uint32_t length;
  uint32_t written;
};

// Consumes everything in rxBuffer up to and including the next complete frame,
// printing a line for each piece it drops, and unescapes that frame into
// frameBuffer (whose length becomes F). frameBuffer must be ready.
FrameResult next_frame(const FlagFraming& framing) noexcept;

}  // namespace portlog
