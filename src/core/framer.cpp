#include "core/framer.h"

#include "core/bytes.h"
#include "portlog.h"

namespace portlog {
// The unescaped frame, with the slack of the vector copies, fits the frame
// buffer.
static_assert(kBufferCapacity >= PORTLOG_MAX_FRAME + kScanSlack);

void framer_begin(StreamState& s, const FlagFraming& f) noexcept {
  FramerState& st = s.framer;
  st.scanning = false;
  const ByteBuffer& rx = s.rx;
  if (st.kept_flag && (rx.len == 0 || buffer_bytes(rx)[0] != f.flag)) {
    // The buffer was emptied or refilled since: nothing is kept.
    st.kept_flag = false;
    s.front_counted = false;
  }
}

FrameStep framer_step(StreamState& s, const FlagFraming& f, Frame& frame) noexcept {
  ByteBuffer& rx = s.rx;
  FramerState& st = s.framer;
  if (rx.len == 0) return FrameStep::kNone;
  if (st.kept_flag) {
    // The end flag of the last frame: a kept flag alone is not a frame in
    // progress, and the call ends without a line. The next byte tells: a flag
    // opens the next frame itself, so the kept one was only an end flag;
    // anything else makes it the next frame's start.
    if (rx.len == 1) return FrameStep::kNone;
    st.kept_flag = false;
    if (buffer_bytes(rx)[1] == f.flag) drop_silently(s, {&rx, 1, PORTLOG_DROP_FLAG, false});
    st.scanning = true;
  }

  if (!st.scanning) {
    const size_t head = find_byte(Bytes(buffer_bytes(rx), rx.len), f.flag);
    if (head == rx.len) {
      // No start flag: the bytes are let go, and go on the run of junk that
      // ends where a start flag arrives.
      report(s, PORTLOG_DIAG_NO_HEAD, f.no_head, rx.len);
      s.junk += rx.len;
      rx.len = rx.head = 0;
      return FrameStep::kNone;
    }
    drop_silently(s, {&rx, uint32_t(head), PORTLOG_DROP_JUNK, false, s.junk});
    s.junk = 0;
    st.scanning = true;
  }

  // The end flag: the next flag. The body is unescaped into the frame buffer
  // on the way, as far as it can be a frame's. Lengths count the bytes let go.
  const uint8_t* bytes = buffer_bytes(rx);
  const uint64_t let_go = st.let_go;
  const BodyScan body =
      scan_frame_body(f, bytes + 1, rx.len - 1, s.frame.data, let_go == 0 ? PORTLOG_MAX_FRAME : 0);
  const uint32_t j = 1 + body.end;
  if (j >= rx.len) {
    // The search wrote into the frame buffer: what it held is gone, as when
    // a frame is decoded (the host decoder's pending bytes, on the exported
    // decoders' state).
    s.frame.len = s.frame.head = 0;
    report(s, PORTLOG_DIAG_WAITING, f.rest, rx.len + let_go);
    if (rx.len + let_go > PORTLOG_MAX_WIRE_FRAME) {
      // Too long to be a frame whatever comes: its bytes after the start flag go.
      st.let_go += rx.len - 1;
      rx.len = 1;
    }
    return FrameStep::kNone;
  }
  st.let_go = 0;
  const uint64_t wire = j + 1 + let_go;
  if (wire == 2) {
    report_drop(s, PORTLOG_DIAG_TWO_FLAGS, {&rx, 1, PORTLOG_DROP_FLAG, false}, "2 flag\r\n");
    return FrameStep::kContinue;
  }
  // The next call looks for a head anew; the end flag is kept.
  st.scanning = false;
  st.kept_flag = true;
  if (wire > PORTLOG_MAX_WIRE_FRAME) {
    report_drop(s, PORTLOG_DIAG_TOO_LONG, {&rx, j + 1, PORTLOG_DROP_TOO_LONG, true, let_go},
                "msg too long, %u\r\n", wire);
    return FrameStep::kContinue;
  }
  frame = {body.length, body.written, s.offset, uint32_t(wire), consume(s, {&rx, j + 1, 0, true})};
  s.frame.head = 0;
  s.frame.len = body.length;
  return FrameStep::kFrame;
}

}  // namespace portlog
