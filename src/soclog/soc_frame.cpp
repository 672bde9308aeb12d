// prvCrc16 and pyMakeSocLogPacket.
#include "soclog/soc_frame.h"

#include "core/bytes.h"
#include "portlog.h"

namespace portlog {

uint16_t prvCrc16(const uint8_t* bytes, uint16_t count) noexcept {
  uint16_t crc = 0;
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint64_t w = load_le64(bytes + i) ^ crc;
    crc = uint16_t(kCrc16Table[7][w & 0xFF] ^ kCrc16Table[6][(w >> 8) & 0xFF] ^
                   kCrc16Table[5][(w >> 16) & 0xFF] ^ kCrc16Table[4][(w >> 24) & 0xFF] ^
                   kCrc16Table[3][(w >> 32) & 0xFF] ^ kCrc16Table[2][(w >> 40) & 0xFF] ^
                   kCrc16Table[1][(w >> 48) & 0xFF] ^ kCrc16Table[0][w >> 56]);
  }
  for (; i < count; ++i) crc = crc16_update(crc, bytes[i]);
  return crc;
}

namespace {

// Writes one body byte escaped; returns the number of bytes written.
inline uint32_t put_escaped(uint8_t* out, uint8_t b) {
  if (b == 0xA5 || b == 0xA6) {
    out[0] = 0xA6;
    out[1] = b == 0xA5 ? 0x01 : 0x02;
    return 2;
  }
  out[0] = b;
  return 1;
}

}  // namespace
}  // namespace portlog

using namespace portlog;

extern "C" PORTLOG_API uint32_t pyMakeSocLogPacket(uint32_t value20, uint32_t kind,
                                                   uint32_t length12, uint32_t n, uint32_t value8,
                                                   const uint8_t* payload, uint8_t* out) {
  if (n > kSocMaxBuildPayload) return 0;  // the CRC's 16-bit count cannot cover it

  uint8_t header[kSocHeader] = {};
  store_le32(header + 8, value8);
  store_le32(header + 12, payload != nullptr ? n : length12);
  store_le32(header + 16, kind);
  store_le16(header + 20, uint16_t(value20));

  // One pass: each body byte is added to the CRC and written escaped. A null
  // payload pointer stands for n zero bytes.
  uint16_t crc = 0;
  uint32_t w = 0;
  out[w++] = 0xA5;
  for (const uint8_t b : header) {
    crc = crc16_update(crc, b);
    w += put_escaped(out + w, b);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = payload != nullptr ? payload[i] : 0;
    crc = crc16_update(crc, b);
    w += put_escaped(out + w, b);
  }
  w += put_escaped(out + w, uint8_t(crc));
  w += put_escaped(out + w, uint8_t(crc >> 8));
  out[w++] = 0xA5;
  return w;
}
