// A bounded cursor over a log entry's argument block.
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace portlog {

// Values are read at a running offset that may pass the end of the block:
// bytes that are not there read as 0, and byte runs are clipped to the block.
class ArgCursor {
 public:
  explicit ArgCursor(Bytes block) : block_(block) {}

  // Reads a little-endian value of `width` bytes (2, 4 or 8) and moves past it.
  uint64_t take(unsigned width) {
    const uint64_t v = offset_ + width <= block_.size() ? load_whole(width)
                                                        : load_le_or_zero(block_, offset_, width);
    offset_ += width;
    return v;
  }

  // The bytes of [offset, offset + count) that the block holds; does not move.
  Bytes peek(uint64_t count) const { return clip(block_, offset_, count); }

  // The bytes from the offset to the end of the block.
  Bytes rest() const { return clip(block_, offset_, UINT64_MAX); }

  void advance(uint64_t count) { offset_ += count; }
  void move_to(uint64_t offset) { offset_ = offset; }
  uint64_t offset() const { return offset_; }
  uint64_t block_size() const { return block_.size(); }

 private:
  // A value that lies wholly inside the block.
  uint64_t load_whole(unsigned width) const {
    const uint8_t* p = block_.data() + offset_;
    return width == 8 ? load_le64(p) : width == 4 ? load_le32(p) : load_le16(p);
  }

  Bytes block_;
  uint64_t offset_ = 0;
};

}  // namespace portlog
