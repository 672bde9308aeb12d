// The practical limit of each stream decoder: the work that remains for a
// decoder that already knows every entry of the stream.
//
// Outside the timed loop, every entry of a workload is parsed into pieces:
// literal runs and strings (as offsets into the frame or the trace text),
// numbers with their values and field widths, dumps. The timed loop then
// still finds each frame with memchr and unescapes it with memchr + memcpy
// (a host packet is read where it lies), and puts each text together from
// its pieces: memcpy for text and bytes, std::to_chars for numbers, a table
// for dump bytes. Nothing is parsed, looked up or checked in it. The pieces
// are checked against the library's own output when they are made.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace portlog::bench {

class DecodeLimit {
 public:
  // Parses the protocol's workload ("common", "soc", "host", "diag") and
  // checks every entry's pieces against the library's decoder, fed in
  // 64 KiB chunks. The trace table must be loaded.
  explicit DecodeLimit(const std::string& protocol);

  // Why the pieces could not be made or differ from the library's output;
  // empty when they match.
  const std::string& error() const { return error_; }
  uint64_t entries() const { return entries_.size(); }

  // One pass over the stream; returns the number of bytes rendered.
  uint64_t run() const;

  struct Piece {
    enum class Op : uint8_t {
      kFrameBytes,  // `length` bytes of the frame at `offset`
      kText,        // `length` bytes at `text`
      kInteger,     // `value` in `base`, signed or not, in a field of `width`
      kFloat,       // `real` by std::to_chars in `style` with `precision`
      kChar,        // the low byte of `value`
      kDump,        // the head with `value` and `count`, then `length` bytes at `offset` in hex
      kStamp,       // a StampedRecord of `length` bytes at `offset`
    };
    Op op;
    bool is_signed = false, zero_pad = false, upper = false;
    uint8_t base = 10, width = 0;
    std::chars_format style = std::chars_format::fixed;
    int precision = 0;
    uint32_t offset = 0, length = 0, count = 0;
    const char* text = nullptr;
    uint64_t value = 0;
    double real = 0;
  };
  struct Entry {
    uint32_t first, last;   // its pieces
    bool result_is_length;  // the decoder returns the output length (not for host events)
  };

 private:
  // Renders one entry from `frame` (the unescaped frame, or the host packet)
  // into `out`; returns the length.
  uint32_t render(const Entry& e, const uint8_t* frame, char* out) const;

  std::string protocol_;
  bool host_;
  uint8_t flag_ = 0, escape_ = 0, flag_code_ = 0;
  std::vector<Piece> pieces_;
  std::vector<Entry> entries_;
  std::string error_;
};

// The SoC workload's frame bodies, unescaped and without their CRC: the
// blocks prvCrc16 checks while decoding it, with their sizes as they come.
const std::vector<std::vector<uint8_t>>& soc_crc_blocks();

}  // namespace portlog::bench
