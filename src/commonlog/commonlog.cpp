// pyCommonlogAnalyze: the common log stream decoder.
//
// Frame, unescaped: 8-byte leading field, 32-bit source word, format text
// ending in a NUL and padded to a multiple of 4, argument block (common layout).
#include <cstring>

#include "core/buffers.h"
#include "core/bytes.h"
#include "core/framer.h"
#include "core/report.h"
#include "core/source_tag.h"
#include "format/walker.h"
#include "portlog.h"

using namespace portlog;

namespace {

const FlagFraming kCommonFraming = {
    0x7E,
    0x7D,
    0x02,
    0x01,
    "no head, rest %d\r\n",
    "msg no finish %u,%02x\r\n",
    "rest %dbyte\r\n",
    nullptr,
};

constexpr uint32_t kHeader = 12;

}  // namespace

extern "C" PORTLOG_API int32_t pyCommonlogAnalyze(const uint8_t* data, uint32_t count, char* text,
                                                  uint8_t* lead, SourceTag* tag, uint8_t* raw) {
  if (count != 0) prvBufferAppend(&rxBuffer, data, count);
  if (!frame_buffer_ready()) return 0;
  const FrameResult r = next_frame(kCommonFraming);
  if (r.status != FrameStatus::kFrame) return 0;

  const uint32_t f = r.length;
  const uint8_t* frame = buffer_bytes(frameBuffer);
  if (f % 4 != 0) {
    std::memcpy(raw, frame, f);
    report("error! rx rest %d", int(rxBuffer.len));
    return -int32_t(f);
  }
  // A bad escape (F = 0), no room for the header and a text, or a text
  // without a NUL: consumed, and reported so that the caller's loop goes on.
  const Bytes body = f > kHeader ? Bytes(frame + kHeader, f - kHeader) : Bytes();
  const size_t nul = find_byte(body, 0);
  if (nul == body.size()) {
    report("error! rx rest %d", int(rxBuffer.len));
    return PORTLOG_COMMON_BAD_FRAME;
  }

  std::memcpy(lead, frame, PORTLOG_COMMON_LEAD_SIZE);
  write_source_tag(tag, load_le32(frame + 8), 'D');
  prvBufferDropFront(&frameBuffer, kHeader);

  // The text area: the NUL and padding to a multiple of 4; the arguments follow.
  const uint32_t t = uint32_t(round_up4(nul + 1));
  const uint8_t* area = buffer_bytes(frameBuffer);
  const uint32_t n =
      format_log_text(kCommonRules, std::string_view(reinterpret_cast<const char*>(area), nul),
                      Bytes(area + t, frameBuffer.len - t), true, text);
  return n != 0 ? int32_t(n) : int32_t(frameBuffer.len);
}
