// Little-endian loads and stores, and bounded reads over byte spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/scan.h"

namespace portlog {

using Bytes = std::span<const uint8_t>;

inline uint16_t load_le16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t load_le64(const uint8_t* p) {
  return uint64_t(load_le32(p)) | (uint64_t(load_le32(p + 4)) << 32);
}

inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline void store_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Reads `width` bytes (at most 8) at `offset`; bytes at or past the end of `b` read as 0.
inline uint64_t load_le_or_zero(Bytes b, uint64_t offset, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    uint64_t at = offset + i;
    if (at < b.size()) v |= uint64_t(b[size_t(at)]) << (8 * i);
  }
  return v;
}

// The part of [offset, offset + count) that lies inside `b`.
inline Bytes clip(Bytes b, uint64_t offset, uint64_t count) {
  if (offset >= b.size()) return {};
  uint64_t avail = b.size() - offset;
  return b.subspan(size_t(offset), size_t(count < avail ? count : avail));
}

// The index of the first `value` in `b`, or b.size() when there is none.
inline size_t find_byte(Bytes b, uint8_t value) {
  if (b.empty()) return 0;
  if (b[0] == value) return 0;  // a frame's or packet's head mostly stands first
  return find_byte_in(b.data(), b.size(), value);
}

// Copies n bytes. Most pieces of a text are short: up to 16 bytes are copied
// by two loads and two stores that may overlap, without a call.
inline void copy_bytes(void* to_area, const void* from_area, size_t n) {
  auto* to = static_cast<uint8_t*>(to_area);
  const auto* from = static_cast<const uint8_t*>(from_area);
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n != 0) {
    const uint8_t first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

inline uint64_t round_up4(uint64_t v) {
  return (v + 3) & ~uint64_t(3);
}

}  // namespace portlog
