// The walk over a format text that the three formatters share.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.h"
#include "portlog.h"

namespace portlog {

// What sets the three formatter variants apart.
struct FormatRules {
  // A '%' that ends the text appends a '%' (SoC, diag). Without this, it is an
  // unfinished specification, which is appended as text too.
  bool lone_percent_ends;
  // s/S is NUL-terminated text (SoC, diag) instead of a 32-bit length and bytes.
  bool nul_terminated_strings;
  // With the alignment flag set, "%*s" and "%.*s" read a 32-bit value and a
  // length: 0 for none (common), 8 for a 32-bit length whose low 16 bits count
  // (SoC), 6 for a 16-bit length (diag). The data follow at this offset.
  uint8_t star_header;
  // Up to two trailing CR/LF bytes are overwritten with NUL and not counted (SoC).
  bool strip_line_ends;
};

extern const FormatRules kCommonRules;
extern const FormatRules kSocRules;
extern const FormatRules kDiagRules;

// Renders `text` (up to its first NUL or its end) with the argument block into
// `out`, which holds `capacity` bytes (PORTLOG_TEXT_CAPACITY, the most a text
// takes, unless less is given). Returns the number of bytes written; `*cut`,
// when given, says whether the text was cut at the capacity.
uint32_t format_log_text(const FormatRules& rules, std::string_view text, Bytes args, bool aligned,
                         char* out, uint32_t capacity = PORTLOG_TEXT_CAPACITY,
                         bool* cut = nullptr) noexcept;

}  // namespace portlog
