// The formatter's output: appends stop at its capacity, PORTLOG_TEXT_CAPACITY
// bytes unless it is given a smaller one.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "portlog.h"

namespace portlog {

class TextSink {
 public:
  explicit TextSink(char* out, uint32_t capacity = PORTLOG_TEXT_CAPACITY)
      : out_(out), capacity_(capacity) {}

  void put(char c) {
    if (len_ < capacity_)
      out_[len_++] = c;
    else
      cut_ = true;
  }

  void write(const void* bytes, uint64_t count) {
    if (count > room()) cut_ = true;
    const uint32_t n = count < room() ? uint32_t(count) : room();
    copy_bytes(out_ + len_, static_cast<const char*>(bytes), n);
    len_ += n;
  }

  // The bytes still free, and where they start: a writer that fills them
  // itself then counts what it wrote with advance (at most room()).
  uint32_t room() const { return capacity_ - len_; }
  char* end() { return out_ + len_; }
  void advance(uint32_t n) { len_ += n; }

  uint32_t size() const { return len_; }
  // Whether something was left out for want of room.
  bool cut() const { return cut_; }

 private:
  char* out_;
  uint32_t capacity_;
  uint32_t len_ = 0;
  bool cut_ = false;
};

}  // namespace portlog
