// A decoder's text area, and telling a rendered text from an empty one.
//
// When a log entry's text renders to nothing, the decoders return a length of
// their own (the frame's or payload's length, or the bytes still pending)
// and write nothing to the text area. To tell the two apart, the area starts
// each call with a marker; a result with the marker still in place (for a SoC
// line: with only its removed line ends overwritten) is an empty text. The
// same marker tells whether an 0xFD host event copied its bytes. A text or
// event whose bytes begin with the marker's would read as unwritten; the
// marker is chosen to be unlike any text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "portlog.h"

namespace portlog::cli {

class TextArea {
 public:
  char* arm() {
    std::memcpy(buf_.data(), kMarker, sizeof kMarker);
    return buf_.data();
  }
  char* data() { return buf_.data(); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(buf_.data()); }

  // True when the first `n` bytes (at most the marker's 8) are still the marker's.
  bool unchanged(size_t n) const {
    return std::memcmp(buf_.data(), kMarker, n < sizeof kMarker ? n : sizeof kMarker) == 0;
  }

  // The text of a log entry whose decoder returned `result` (> 0).
  std::string text(int32_t result, bool soc_line_ends = false) const {
    if (unwritten(soc_line_ends)) return {};
    return std::string(buf_.data(), size_t(result));
  }

 private:
  bool unwritten(bool soc_line_ends) const {
    if (std::memcmp(buf_.data(), kMarker, sizeof kMarker) == 0) return true;
    // A SoC line of only CR/LF leaves NUL where they were, at most two bytes.
    if (!soc_line_ends || buf_[0] != 0) return false;
    const size_t first = buf_[1] == 0 ? 2 : 1;
    return std::memcmp(buf_.data() + first, kMarker + first, sizeof kMarker - first) == 0;
  }

  static constexpr char kMarker[8] = {'\x7f', '\x01', '\xfe', 'p', 'l', '\x02', '\xfd', '\x7f'};
  std::vector<char> buf_ = std::vector<char>(PORTLOG_TEXT_CAPACITY);
};

}  // namespace portlog::cli
