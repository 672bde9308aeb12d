#include "core/framer.h"

#include <cstring>

#include "core/bytes.h"
#include "core/report.h"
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

FrameResult next_frame(const FlagFraming& f) noexcept {
  ByteBuffer& rx = rxBuffer;
  bool head_found = false;
  while (rx.len != 0) {
    if (!head_found) {
      const size_t head = find_byte(Bytes(buffer_bytes(rx), rx.len), f.flag);
      if (head == rx.len) {
        report(f.no_head, int(rx.len));
        prvBufferDropFront(&rx, rx.len);
        return {FrameStatus::kNone, 0, 0};
      }
      prvBufferDropFront(&rx, uint32_t(head));
      head_found = true;
    }

    // The end flag: a flag that is the last byte or is followed by a flag.
    const uint8_t* bytes = buffer_bytes(rx);
    uint32_t j = 1;
    bool found = false;
    while (j < rx.len) {
      j += uint32_t(find_byte(Bytes(bytes + j, rx.len - j), f.flag));
      if (j >= rx.len) break;
      if (j + 1 == rx.len || bytes[j + 1] == f.flag) {
        found = true;
        break;
      }
      // A flag inside the frame opens the next one: the frame before it is lost.
      report(f.lost_end, unsigned(j), unsigned(bytes[j + 1]));
      prvBufferDropFront(&rx, j);
      bytes = buffer_bytes(rx);
      // Two flags, then data: the first flag closed a frame that was dropped
      // before; nothing is lost with it, so the frame the second one opens
      // waits for its end like any other instead of being dropped with all
      // buffered bytes. Otherwise, after damage, every frame that arrives in
      // more than one chunk would start behind such a flag and be lost too.
      if (j > 1) head_found = false;
      j = 1;
    }
    if (!found) {
      report(f.rest, int(rx.len));
      break;
    }

    const uint32_t wire = j + 1;
    if (wire == 2) {
      report("2 flag\r\n");
      prvBufferDropFront(&rx, 1);
      head_found = true;
      continue;
    }
    head_found = false;
    if (wire > PORTLOG_MAX_WIRE_FRAME) {
      report("msg too long, %u\r\n", unsigned(wire));
      prvBufferDropFront(&rx, wire);
      continue;
    }
    const Unescaped u = unescape(f, bytes + 1, wire - 2, frameBuffer.data);
    prvBufferDropFront(&rx, wire);
    frameBuffer.head = 0;
    frameBuffer.len = u.length;
    return {FrameStatus::kFrame, u.length, u.written};
  }

  if (f.drop_all != nullptr && !head_found && rx.len != 0) {
    report(f.drop_all, unsigned(rx.len), unsigned(buffer_bytes(rx)[0]),
           unsigned(buffer_bytes(rx)[rx.len - 1]));
    prvBufferDropFront(&rx, rx.len);
    return {FrameStatus::kDroppedAll, 0, 0};
  }
  return {FrameStatus::kNone, 0, 0};
}

}  // namespace portlog
