// pySoclogAnalyze: the SoC log stream decoder.
#include <cstring>

#include "core/buffers.h"
#include "core/bytes.h"
#include "core/framer.h"
#include "core/report.h"
#include "format/walker.h"
#include "portlog.h"
#include "soclog/soc_frame.h"

using namespace portlog;

namespace {

const FlagFraming kSocFraming = {
    0xA5,
    0xA6,
    0x01,
    0x02,
    "no head, total %d\r\n",
    "msg no end flag total %u, last %02x\r\n",
    "rest %dbyte, wait next packet\r\n",
    "no soc log data head %u %02x %02x\r\n",
};

constexpr uint32_t kMinFrame = kSocHeader + kSocCrc;

int32_t reject(int32_t code) {
  report("error! rx rest %d\r\n", int(rxBuffer.len));
  return code;
}

// The name word: a one-byte value, then eight 7-bit characters.
SocSourceTag soc_source_tag(uint64_t word) {
  SocSourceTag tag = {};
  uint8_t length = 0;
  bool ended = false;
  for (int k = 0; k < 8; ++k) {
    const uint8_t c = uint8_t((word >> (8 + 7 * k)) & 0x7F);
    if (c == 0) ended = true;
    if (!ended) {
      tag.name[k] = c;
      ++length;
    }
  }
  tag.length = uint8_t(length + 1);
  tag.value = uint8_t(word);
  return tag;
}

}  // namespace

extern "C" PORTLOG_API int32_t pySoclogAnalyze(const uint8_t* data, uint32_t count, uint8_t* out,
                                               uint64_t* value0, uint16_t* value20,
                                               SocSourceTag* tag, uint8_t* value23,
                                               uint8_t* value22, uint32_t* kind, uint32_t* value8) {
  if (frameBuffer.data == nullptr) pyCommonlogInit();
  if (count != 0) prvBufferAppend(&rxBuffer, data, count);
  if (!frame_buffer_ready()) return 0;

  const FrameResult r = next_frame(kSocFraming);
  if (r.status == FrameStatus::kDroppedAll) return -1;
  if (r.status != FrameStatus::kFrame) return 0;

  const uint32_t m = r.length;
  const uint8_t* f = buffer_bytes(frameBuffer);
  if (m < kMinFrame) {
    report("msg too short, %u\r\n", unsigned(m));
    return reject(-4);
  }
  const uint16_t computed = prvCrc16(f, uint16_t(m - kSocCrc));
  const uint16_t received = load_le16(f + m - kSocCrc);
  if (computed != received) {
    report("msg crc check failed, %x, %x\r\n", unsigned(computed), unsigned(received));
    return reject(-5);
  }
  frameBuffer.len = m - kSocCrc;
  const uint32_t payload = m - kMinFrame;

  *value0 = load_le64(f);
  *value20 = load_le16(f + 20);
  *value22 = f[22];
  *value23 = f[23];
  const uint32_t frame_kind = load_le32(f + 16);
  if (frame_kind != 0) {
    // A data frame: the header's payload length, but never more than the frame holds.
    *kind = frame_kind;
    *value8 = load_le32(f + 8);
    const uint32_t stated = load_le32(f + 12);
    const uint32_t delivered = stated < payload ? stated : payload;
    if (delivered != 0) std::memcpy(out, f + kSocHeader, delivered);
    return int32_t(delivered);
  }

  *kind = 0;
  *tag = soc_source_tag(load_le64(f + 8));
  prvBufferDropFront(&frameBuffer, kSocHeader);
  const Bytes line(buffer_bytes(frameBuffer), frameBuffer.len);

  // The arguments start at the first multiple of 4 above the text's NUL.
  const size_t nul = find_byte(line, 0);
  const uint64_t args_at = nul < line.size() ? (nul + 4) & ~size_t(3) : line.size();
  if (args_at % 4 != 0) {
    report("common log data pos align 4byte %d\r\n", int(args_at));
    frameBuffer.len = 0;
    return reject(-1);
  }
  // A text without a NUL ends with the payload; arguments that would start
  // past its end are empty.
  const uint32_t n =
      format_log_text(kSocRules, std::string_view(reinterpret_cast<const char*>(line.data()), nul),
                      clip(line, args_at, UINT64_MAX), true, reinterpret_cast<char*>(out));
  return n != 0 ? int32_t(n) : int32_t(frameBuffer.len);
}
