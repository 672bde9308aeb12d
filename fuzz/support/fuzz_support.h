// What the fuzz targets share: failing with a message, silencing the
// library's diagnostics, output areas of exactly their documented size, and
// the split of an input into the chunks a decoder is fed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "portlog.h"

namespace portlog::fuzz {

using Bytes = std::span<const uint8_t>;
using ByteVec = std::vector<uint8_t>;

// Prints the failed condition and the message on stderr and aborts, so that
// libFuzzer reports the input as a finding.
[[noreturn]] void fail(const char* file, int line, const char* condition, const char* format,
                       ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

#define FUZZ_CHECK(condition, ...)                                                        \
  do {                                                                                    \
    if (!(condition)) ::portlog::fuzz::fail(__FILE__, __LINE__, #condition, __VA_ARGS__); \
  } while (0)

// Bytes as a string, for comparing entries.
inline std::string str(const void* p, size_t n) {
  return std::string(static_cast<const char*>(p), n);
}

// A SourceTag as the decoders write it: four 7-bit characters, '/', a level letter.
inline void check_source_tag(const SourceTag& tag) {
  FUZZ_CHECK(tag.slash == '/', "tag slash %02x", tag.slash);
  FUZZ_CHECK(tag.level != 0 && std::strchr("NEWIDV", tag.level) != nullptr, "tag level %02x",
             tag.level);
  for (const uint8_t c : tag.name) FUZZ_CHECK(c < 0x80, "tag character %02x", c);
}

// The trace table the host and diag targets decode against: a text, the raw
// record, and a text without a NUL among the bytes kept.
constexpr uint32_t kFuzzTableIds[] = {0x100, PORTLOG_RAW_RECORD_ID, 0x20000000};
void load_fuzz_table();
// The same entries as a table object, made once, for streams.
portlog_table* fuzz_table();
inline bool in_fuzz_table(uint32_t id) {
  for (const uint32_t t : kFuzzTableIds)
    if (t == id) return true;
  return false;
}

// Points the process's standard output at /dev/null: the library prints a
// line for every irregularity, and fuzz input is nothing but irregularities.
// libFuzzer reports on standard error, which stays.
void silence_stdout();

// A heap block of exactly `size` bytes, so that AddressSanitizer reports any
// access past its end. `size` may be 0.
class Area {
 public:
  explicit Area(size_t size) : size_(size), data_(new uint8_t[size]) {}
  Area(Bytes bytes) : Area(bytes.size()) {
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
  }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  template <typename T>
  T* as() {
    return reinterpret_cast<T*>(data_.get());
  }

  // Fills the first `count` bytes (all when larger) with `value`.
  void mark(uint8_t value, size_t count = SIZE_MAX) {
    std::memset(data_.get(), value, count < size_ ? count : size_);
  }
  // Whether the first `count` bytes (all when larger) still hold `value`.
  bool marked(uint8_t value, size_t count = SIZE_MAX) const {
    const size_t n = count < size_ ? count : size_;
    for (size_t i = 0; i < n; ++i)
      if (data_[i] != value) return false;
    return true;
  }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// The byte that output areas are preset with, to tell written from not
// written. It is picked for each input (pick_unwritten) among the values the
// input holds least, so that a frame whose values all equal it, and so pass
// for unwritten, cannot be made of the input's bytes.
extern uint8_t unwritten;
void pick_unwritten(const uint8_t* data, size_t size);
// How much of a large output area is preset and checked.
constexpr size_t kMarkedHead = 16;

// An input to a decoder target: byte 0 is the number S of split codes, bytes
// 1 to S the codes, the rest the stream. The codes are used in turn, again
// from the first when they run out:
//   0          the rest of the stream in one chunk
//   1 to 199   a chunk of that many bytes
//   200 to 252 a chunk of (code - 199) * 256 bytes
//   253        a chunk of kFillerSize zero bytes, not taken from the stream
//              (room for frames and packets longer than an input is)
//   254        pQuit, then the library is set up again
//   255        pyResetBuffer
// An action (253 to 255) directly after another counts as code 0, and so
// does a filler after the first kMaxFillers. Without codes the whole stream
// is one chunk.
class Chunker {
 public:
  enum class Step { kChunk, kFiller, kQuit, kReset };
  static constexpr size_t kFillerSize = 16384;
  // 128 KiB of fillers: past the longest frame (32 KiB) and past the 64 KiB
  // that the receive buffers start with. More only repeat that, at a cost
  // that grows with the square of their number, since a buffer that an
  // unfinished frame fills grows to exactly its new length on every chunk.
  static constexpr unsigned kMaxFillers = 8;

  Chunker(const uint8_t* data, size_t size);

  Bytes stream() const { return stream_; }
  // The next step for a stream with `remaining` bytes left; for kChunk,
  // `length` (at least 1, at most `remaining`) is its length. Without
  // `with_actions`, codes 253 to 255 count as code 0.
  Step next(size_t remaining, size_t& length, bool with_actions = true);

 private:
  Bytes codes_;
  Bytes stream_;
  size_t at_ = 0;
  bool after_action_ = false;
  unsigned fillers_ = 0;
};

// Copies `bytes` to a block of exactly their size (null for none), for a
// decoder's data parameter.
class Chunk {
 public:
  explicit Chunk(Bytes bytes) : area_(bytes) {}
  const uint8_t* data() const { return area_.size() ? area_.data() : nullptr; }
  uint32_t size() const { return uint32_t(area_.size()); }

 private:
  Area area_;
};

// The n-th 32-bit little-endian value of `bytes`, zero past its end.
uint32_t le32_at(Bytes bytes, size_t offset);

}  // namespace portlog::fuzz
