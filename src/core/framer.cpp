#include "core/framer.h"

#include <cstring>

#include "core/bytes.h"
#include "portlog.h"

namespace portlog {
namespace {

struct Unescaped {
  uint32_t length;
  uint32_t written;
};

Unescaped unescape(const FlagFraming& f, const uint8_t* src, uint32_t n, uint8_t* dst) {
  uint32_t w = 0;
  uint32_t i = 0;
  while (i < n) {
    // The run up to the next escape is copied as it stands.
    const uint32_t run = uint32_t(find_byte(Bytes(src + i, n - i), f.escape));
    std::memcpy(dst + w, src + i, run);
    w += run;
    i += run;
    if (i == n) break;
    // An escape must be followed by one of its two codes; an escape before the
    // end flag, or any other code, invalidates the frame.
    const uint8_t code = i + 1 < n ? src[i + 1] : f.flag;
    if (code == f.flag_code) {
      dst[w++] = f.flag;
    } else if (code == f.escape_code) {
      dst[w++] = f.escape;
    } else {
      return {0, w};
    }
    i += 2;
  }
  return {w, w};
}

}  // namespace

void framer_begin(StreamState& s, const FlagFraming& f) noexcept {
  FramerState& st = s.framer;
  st.scanning = false;
  if (!st.kept_flag) return;
  ByteBuffer& rx = s.rx;
  if (rx.len == 0 || buffer_bytes(rx)[0] != f.flag) {
    // The buffer was emptied or refilled since: nothing is kept.
    st.kept_flag = false;
    s.front_counted = false;
  } else if (rx.len > 1) {
    // The next byte tells: a flag opens the next frame itself, so the kept one
    // was only an end flag; anything else makes it this frame's start.
    st.kept_flag = false;
    if (buffer_bytes(rx)[1] == f.flag) drop_silently(s, {&rx, 1, PORTLOG_DROP_FLAG, false});
  }
}

FrameStep framer_step(StreamState& s, const FlagFraming& f, Frame& frame) noexcept {
  ByteBuffer& rx = s.rx;
  FramerState& st = s.framer;
  // A kept flag alone is not a frame in progress: the call ends without a line.
  if (rx.len == 0 || st.kept_flag) return FrameStep::kNone;

  if (!st.scanning) {
    const size_t head = find_byte(Bytes(buffer_bytes(rx), rx.len), f.flag);
    if (head == rx.len) {
      report_drop(s, PORTLOG_DIAG_NO_HEAD, {&rx, rx.len, PORTLOG_DROP_NO_HEAD, false}, f.no_head,
                  rx.len);
      return FrameStep::kNone;
    }
    drop_silently(s, {&rx, uint32_t(head), PORTLOG_DROP_JUNK, false});
    st.scanning = true;
  }

  // The end flag: a flag that is the last byte or is followed by a flag.
  // Positions in the lines count the bytes let go.
  const uint8_t* bytes = buffer_bytes(rx);
  const uint32_t let_go = st.let_go;
  const uint32_t j = 1 + uint32_t(find_byte(Bytes(bytes + 1, rx.len - 1), f.flag));
  if (j >= rx.len) {
    report(s, PORTLOG_DIAG_WAITING, f.rest, rx.len + let_go);
    if (rx.len + let_go > PORTLOG_MAX_WIRE_FRAME) {
      // Too long to be a frame whatever comes: its bytes after the start flag go.
      st.let_go += rx.len - 1;
      rx.len = 1;
    }
    return FrameStep::kNone;
  }
  st.let_go = 0;
  const bool last = j + 1 == rx.len;
  if (!last && bytes[j + 1] != f.flag) {
    // A flag inside the frame opens the next one: the frame before it is lost.
    report_drop(s, PORTLOG_DIAG_LOST_END, {&rx, j, PORTLOG_DROP_LOST_END, false, let_go},
                f.lost_end, j + let_go, bytes[j + 1]);
    return FrameStep::kContinue;
  }

  const uint32_t wire = j + 1 + let_go;
  if (wire == 2) {
    report_drop(s, PORTLOG_DIAG_TWO_FLAGS, {&rx, 1, PORTLOG_DROP_FLAG, false}, "2 flag\r\n");
    return FrameStep::kContinue;
  }
  // The next call looks for a head anew; an end flag received last is kept.
  st.scanning = false;
  st.kept_flag = last;
  if (wire > PORTLOG_MAX_WIRE_FRAME) {
    report_drop(s, PORTLOG_DIAG_TOO_LONG, {&rx, j + 1, PORTLOG_DROP_TOO_LONG, last, let_go},
                "msg too long, %u\r\n", wire);
    return FrameStep::kContinue;
  }
  const Unescaped u = unescape(f, bytes + 1, wire - 2, s.frame.data);
  frame = {u.length, u.written, s.offset, wire, consume(s, {&rx, wire, 0, last})};
  s.frame.head = 0;
  s.frame.len = u.length;
  return FrameStep::kFrame;
}

}  // namespace portlog
