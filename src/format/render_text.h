// A decoder's log text: rendered where its record's payload goes.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.h"
#include "core/decoder.h"

namespace portlog {

struct FormatRules;

// Renders a log text as the record's payload (see payload_area); returns its
// length.
uint32_t render_text(CallOutput& o, const FormatRules& rules, std::string_view text,
                     Bytes args) noexcept;

}  // namespace portlog
