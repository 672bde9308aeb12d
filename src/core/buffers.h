// Growable byte buffers: a stream's received bytes and its frame buffer.
#pragma once

#include <cstdint>

namespace portlog {

// A storage block with a capacity of `size` bytes, `len` of them in use from
// index `head`. Bytes are added at the end and consumed from the front; the
// front moves instead of the bytes, and the bytes in use move down to index 0
// only when an append needs the room. When `data` is absent, `len`, `size`
// and `head` are 0.
struct ByteBuffer {
  uint8_t* data;
  uint32_t len;
  uint32_t size;
  uint32_t head;
};

// The oldest byte not yet consumed; `len` bytes follow from here.
inline uint8_t* buffer_bytes(const ByteBuffer& b) {
  return b.data + b.head;
}

// The capacity that pyCommonlogInit and pyResetBuffer give a buffer.
constexpr uint32_t kBufferCapacity = 65536;

// Appends `count` bytes. When the room after the bytes in use is too small,
// they move down to index 0 first, and the block grows to exactly len + count
// when even that is not enough.
// 0 on success; -1 for a missing record, a failed allocation or a length that
// would not fit 32 bits, in which case the buffer is left as it was.
int32_t prvBufferAppend(ByteBuffer* buffer, const uint8_t* bytes, uint32_t count) noexcept;

// Removes `count` bytes from the front (all of them when count >= len).
void prvBufferDropFront(ByteBuffer* buffer, uint32_t count) noexcept;

// The same for a buffer that is there.
inline void drop_front(ByteBuffer& b, uint32_t count) noexcept {
  if (count >= b.len) {
    b.len = 0;
    b.head = 0;
  } else {
    b.head += count;
    b.len -= count;
  }
}

// Releases the block; the buffer is absent.
void buffer_release(ByteBuffer* buffer) noexcept;

// Releases the block and allocates an empty one of `size` bytes; absent on failure.
void buffer_recreate(ByteBuffer* buffer, uint32_t size) noexcept;

}  // namespace portlog
