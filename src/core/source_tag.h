// The SourceTag that the common-log, host and diag decoders write.
#pragma once

#include <cstdint>

#include "portlog.h"

namespace portlog {

// The six level letters of a host or diag source word, by bits 28 to 30.
constexpr char kLevelLetters[] = "NEWIDV";

// Four 7-bit characters from bits 0-6, 7-13, 14-20 and 21-27, '/', the level letter.
inline void write_source_tag(SourceTag* tag, uint32_t source, char level) {
  for (int k = 0; k < 4; ++k) tag->name[k] = uint8_t((source >> (7 * k)) & 0x7F);
  tag->slash = '/';
  tag->level = uint8_t(level);
}

}  // namespace portlog
