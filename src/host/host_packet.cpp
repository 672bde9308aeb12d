// prvXorCheck and pyMakeHostPacket.
#include "host/host_packet.h"

#include <cstring>

#include "core/bytes.h"
#include "portlog.h"

namespace portlog {

uint8_t prvXorCheck(const uint8_t* bytes, uint32_t count) noexcept {
  // Eight bytes at a time, folded to one at the end; the rest one by one.
  uint64_t acc = 0;
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    acc ^= word;
  }
  acc ^= acc >> 32;
  acc ^= acc >> 16;
  acc ^= acc >> 8;
  uint8_t x = uint8_t(acc);
  for (; i < count; ++i) x ^= bytes[i];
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
