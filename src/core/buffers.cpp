/*
 * Keeps a ByteBuffer's malloc'd block: appends fill the tail, drops advance the head, and a tail
 * that is too short is cured by sliding the bytes down or by a larger block. Dropping bytes never
 * shrinks the block. An append may move the bytes, so pointers from buffer_bytes must be fetched
 * again afterwards.
 */
#include "core/buffers.h"

#include <cstdlib>
#include <cstring>

namespace portlog {

int32_t prvBufferAppend(ByteBuffer* buffer, const uint8_t* bytes, uint32_t count) noexcept {
  if (count == 0) return 0;
  if (buffer == nullptr) return -1;
  if (buffer->data == nullptr) {
    auto* block = static_cast<uint8_t*>(std::malloc(count));
    if (block == nullptr) return -1;
    *buffer = {block, 0, count, 0};
  }
  if (count > UINT32_MAX - buffer->len) return -1;  // the new length would not fit 32 bits
  const uint32_t needed = buffer->len + count;
  // Tail room decides: with size 10, head 6, len 3 and count 4 it is 1, but needed is 7, so
  // sliding to index 0 is enough.
  if (count > buffer->size - buffer->head - buffer->len) {
    if (needed > buffer->size) {
      // Growth is exact: the block becomes just large enough.
      auto* block = static_cast<uint8_t*>(std::malloc(needed));
      if (block == nullptr) return -1;
      if (buffer->len) std::memcpy(block, buffer_bytes(*buffer), buffer->len);
      std::free(buffer->data);
      buffer->data = block;
      buffer->size = needed;
    } else if (buffer->len) {
      // Source and destination can overlap, which memcpy does not allow.
      std::memmove(buffer->data, buffer_bytes(*buffer), buffer->len);
    }
    buffer->head = 0;
  }
  std::memcpy(buffer_bytes(*buffer) + buffer->len, bytes, count);
  buffer->len = needed;
  return 0;
}

void prvBufferDropFront(ByteBuffer* buffer, uint32_t count) noexcept {
  if (buffer == nullptr || buffer->data == nullptr) return;
  drop_front(*buffer, count);
}

void buffer_release(ByteBuffer* buffer) noexcept {
  std::free(buffer->data);
  *buffer = {nullptr, 0, 0, 0};
}

void buffer_recreate(ByteBuffer* buffer, uint32_t size) noexcept {
  buffer_release(buffer);
  auto* block = static_cast<uint8_t*>(std::malloc(size));
  if (block != nullptr) *buffer = {block, 0, size, 0};
}

}  // namespace portlog
