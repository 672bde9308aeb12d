// The formatter's output: appends stop at PORTLOG_TEXT_CAPACITY bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "portlog.h"

namespace portlog {

class TextSink {
 public:
  explicit TextSink(char* out) : out_(out) {}

  void put(char c) {
    if (len_ < PORTLOG_TEXT_CAPACITY) out_[len_++] = c;
  }

  void write(const void* bytes, uint64_t count) {
    const uint32_t n = count < room() ? uint32_t(count) : room();
    if (n) std::memcpy(out_ + len_, bytes, n);
    len_ += n;
  }

  // The bytes still free, and where they start: a writer that fills them
  // itself then counts what it wrote with advance (at most room()).
  uint32_t room() const { return PORTLOG_TEXT_CAPACITY - len_; }
  char* end() { return out_ + len_; }
  void advance(uint32_t n) { len_ += n; }

  uint32_t size() const { return len_; }

 private:
  char* out_;
  uint32_t len_ = 0;
};

}  // namespace portlog
