// The state of one decoded stream: everything a decoder carries from one call
// to the next, and where its diagnostics and its byte accounting go.
//
// The exported decoders run on one process-wide state (legacy/legacy_state.h)
// that prints its diagnostics; a portlog_stream owns one that collects them as
// records. The framer and the four decoders take the state explicitly.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/buffers.h"
#include "portlog.h"

namespace portlog {

// How a stream finds the format text of a trace identifier.
struct TraceLookup {
  const void* table = nullptr;
  // True and the text (up to its NUL) when the identifier is known.
  bool (*find)(const void* table, uint32_t id, std::string_view* text) = nullptr;
};

// What the flag framer carries from one call to the next.
struct FramerState {
  // The frame search of the current call has found its start flag.
  bool scanning = false;
  // rx starts with a flag that closed the last frame as the last byte
  // received: it is either that frame's end or the next frame's start, as the
  // next byte will tell.
  bool kept_flag = false;
  // Bytes of the frame under way (its start flag at rx[0]) that were let go:
  // once it is longer than any frame may be, it can only be dropped, so only
  // its start flag and its bytes since the last search are held. The lines
  // count them all the same.
  uint64_t let_go = 0;
};

// Receives what a decoder call reports besides its entry. The exported
// decoders' state prints; a stream's collects records.
class DiagnosticSink {
 public:
  // A diagnostic with its code, values and text; `dropped` bytes from stream
  // offset `offset` went with it (for `reason`), `counted` of them not yet
  // counted in the ledger (a kept flag is counted with its frame).
  struct Line {
    uint16_t code;
    uint32_t reason;
    uint64_t offset;
    uint64_t dropped;
    uint64_t counted;
    uint32_t value_count;
    uint64_t values[3];      // a value shown with %d is sign-extended
    uint32_t signed_values;  // bit i: values[i] is shown with %d
  };
  virtual void line(const Line& line, const char* format, const uint64_t* values) = 0;
  // Bytes dropped without a line.
  virtual void silent_drop(uint32_t reason, uint64_t counted) = 0;

 protected:
  ~DiagnosticSink() = default;
};

struct StreamState {
  uint16_t protocol = 0;
  ByteBuffer rx = {nullptr, 0, 0, 0};     // received bytes not yet consumed (frame protocols)
  ByteBuffer frame = {nullptr, 0, 0, 0};  // the unescaped frame; the host decoder's pending bytes
  TraceLookup lookup;
  FramerState framer;
  // Stream offset of the first byte pending: of the junk let go, or else the
  // first byte in rx (in frame for the host).
  uint64_t offset = 0;
  // Bytes let go in front of the pending bytes: a run among which no start
  // flag or start byte stood. It goes on until one is found and is then
  // dropped as junk in one piece, however it arrived.
  uint64_t junk = 0;
  // That first byte is a kept flag, already counted in the ledger.
  bool front_counted = false;
  DiagnosticSink* sink = nullptr;
};

// What a stream carries from one call to the next, as portlog_stream_state
// writes it: a head of kStateHeadSize bytes, little-endian, then the bytes
// held.
//   [0] "PLS1"  [4] u16 protocol  [6] u16 flags (1 kept flag, 2 front counted)
//   [8] u32 bytes held  [12] u32 0  [16] u64 offset  [24] u64 junk
//   [32] u64 let_go  [40] the bytes held
struct CarriedState {
  uint16_t protocol = 0;
  bool kept_flag = false;
  bool front_counted = false;
  uint64_t offset = 0;
  uint64_t junk = 0;
  uint64_t let_go = 0;
  const uint8_t* held = nullptr;
  uint32_t held_length = 0;
};
constexpr uint32_t kStateHeadSize = 40;
static_assert(PORTLOG_STATE_SIZE == kStateHeadSize + PORTLOG_MAX_WIRE_FRAME);

// Writes the state to `out`, kStateHeadSize + held_length bytes.
void write_state(const CarriedState& c, uint8_t* out) noexcept;
// Reads a state of `n` bytes (held then points into them); false when they
// are not laid out as one: another length or marker, unknown flags, a
// reserved field that is not 0.
bool read_state(const uint8_t* p, uint32_t n, CarriedState& c) noexcept;

// Bytes that leave the front of the pending bytes: from `from` (rx, or frame
// for the host decoder), `count` of them. With `keep_last` the last of them,
// a flag, stays as the next frame's possible start (it is counted now all
// the same, and the stream offset stays on it).
struct Drop {
  ByteBuffer* from;
  uint32_t count;
  uint32_t reason;  // PORTLOG_DROP_*; 0 when the bytes are a frame's or packet's own
  bool keep_last;
  uint64_t let_go = 0;  // bytes of the range no longer held
};

// Removes the bytes and moves the stream offset past them. Returns how many
// of them the ledger has not counted yet.
inline uint64_t consume(StreamState& s, const Drop& d) noexcept {
  ByteBuffer& b = *d.from;
  const uint32_t n = d.count < b.len ? d.count : b.len;
  if (n == 0 && d.let_go == 0) return 0;
  const uint32_t removed = d.keep_last && n != 0 ? n - 1 : n;
  if (b.data != nullptr) drop_front(b, removed);
  s.offset += removed + d.let_go;
  const uint64_t uncounted = n + d.let_go - (s.front_counted && n != 0 ? 1 : 0);
  if (n != 0) s.front_counted = d.keep_last;
  return uncounted;
}

// Drops bytes without a line.
inline void drop_silently(StreamState& s, const Drop& d) noexcept {
  const uint64_t counted = consume(s, d);
  if (counted != 0) s.sink->silent_drop(d.reason, counted);
}

// Reports one of the library's own diagnostic lines (never outside text) with
// up to three values, after dropping `drop`'s bytes when it is given. Byte
// counts are shown whole, also past 32 bits.
void report_line(StreamState& s, uint16_t code, const Drop* drop, const char* format,
                 uint32_t value_count, const uint64_t* values) noexcept;

template <typename... V>
void report(StreamState& s, uint16_t code, const char* format, V... v) noexcept {
  static_assert(sizeof...(V) <= 3);
  const uint64_t values[] = {uint64_t(v)..., 0};
  report_line(s, code, nullptr, format, sizeof...(V), values);
}
// A line for bytes it drops; the values are taken before the drop.
template <typename... V>
void report_drop(StreamState& s, uint16_t code, const Drop& drop, const char* format,
                 V... v) noexcept {
  static_assert(sizeof...(V) <= 3);
  const uint64_t values[] = {uint64_t(v)..., 0};
  report_line(s, code, &drop, format, sizeof...(V), values);
}

// Renders one of the library's own line formats (text, and %d, %u or %x with
// an optional zero-padded width, each taking the next value: %d as a signed
// 64-bit value, %u and %x as an unsigned one) into `out`; returns the whole
// length, of which `room` bytes at most are stored.
uint32_t line_text(char* out, uint32_t room, const char* format, const uint64_t* values) noexcept;

}  // namespace portlog
