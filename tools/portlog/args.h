// Command-line values shared by the commands.
#pragma once

#include <cstdint>
#include <string_view>

namespace portlog::cli {

// A whole text as a number: decimal digits, or hexadecimal digits after "0x"
// or "0X"; no sign, no spaces. False when it is not one or exceeds `max`.
bool parse_number(std::string_view s, uint64_t max, uint64_t& value);

}  // namespace portlog::cli
