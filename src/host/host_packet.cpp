// prvXorCheck and pyMakeHostPacket.
#include "host/host_packet.h"

#include <cstddef>

#include "core/bytes.h"
#include "portlog.h"

namespace portlog {

uint8_t prvXorCheck(const uint8_t* bytes, uint32_t count) noexcept {
  // 32 bytes a step into two 16-byte accumulators (the compiler keeps them in
  // vector registers), folded to one byte; then the rest one by one.
  uint8_t low[16] = {}, high[16] = {};
  const uint8_t* p = bytes;
  for (const uint8_t* end = bytes + (count & ~31u); p != end; p += 32) {
    for (size_t k = 0; k < 16; ++k) {
      low[k] ^= p[k];
      high[k] ^= p[16 + k];
    }
  }
  uint8_t x = 0;
  for (size_t k = 0; k < 16; ++k) x ^= uint8_t(low[k] ^ high[k]);
  for (const uint8_t* end = bytes + count; p != end; ++p) x ^= *p;
  return x;
}

namespace {

// Writes the packet's bytes, escaping 0x11, 0x13 and 0x5C for sending when
// asked: the escape 0x5C, then the complement of the byte.
class PacketWriter {
 public:
  PacketWriter(uint8_t* out, bool escape) : out_(out), escape_(escape) {}

  void put(uint8_t b) {
    if (escape_ && (b == 0x11 || b == 0x13 || b == 0x5C)) {
      out_[n_++] = 0x5C;
      out_[n_++] = uint8_t(~b);
    } else {
      out_[n_++] = b;
    }
  }
  // A content byte: also part of the check.
  void content(uint8_t b) {
    check_ ^= b;
    put(b);
  }
  uint8_t check() const { return check_; }
  uint32_t written() const { return n_; }

 private:
  uint8_t* out_;
  bool escape_;
  uint32_t n_ = 0;
  uint8_t check_ = 0;
};

}  // namespace
}  // namespace portlog

using namespace portlog;

extern "C" PORTLOG_API uint32_t pyMakeHostPacket(uintptr_t, uint32_t value4, uint32_t selector,
                                                 uint32_t escape, uint32_t value10, uint32_t count,
                                                 uint32_t value5, const uint8_t* payload,
                                                 uint8_t* out) {
  const uint8_t sel = uint8_t(selector);
  const uint16_t n = uint16_t(count);
  const uint16_t optional = uint16_t(value10);
  uint32_t length;
  if (sel != 0) {
    length = optional != 0 ? 9 : 7;
  } else {
    length = payload != nullptr ? n + 4u : 4u;
    if (length > 0xFFFF) return 0;  // the length field cannot hold it
  }

  PacketWriter w(out, uint8_t(escape) != 0);
  w.put(kHostStart);
  w.put(uint8_t(length >> 8));
  w.put(uint8_t(length));
  w.content(sel != 0 ? 0xFE : 0xFD);
  w.content(uint8_t(value4));
  if (sel != 0) {
    for (int i = 0; i < 4; ++i) w.content(uint8_t(value5 >> (8 * i)));
    w.content(sel);
    if (optional != 0) {
      w.content(uint8_t(optional));
      w.content(uint8_t(optional >> 8));
    }
  } else {
    w.content(uint8_t(n));
    w.content(uint8_t(n >> 8));
    if (payload != nullptr)
      for (uint32_t i = 0; i < n; ++i) w.content(payload[i]);
  }
  w.put(w.check());
  return w.written();
}
