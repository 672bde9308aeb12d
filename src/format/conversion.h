// Rendering one collected conversion specification with its value.
#pragma once

#include <cstdint>
#include <string_view>

namespace portlog {

// The rendering area holds at most this many characters of one conversion.
constexpr uint32_t kRenderMax = 127;

// Renders `spec` (the characters from '%' through the conversion letter, as the
// device wrote them) with one value, by the printf rules, and stores the first
// kRenderMax characters in `area`. `letter` is the conversion to apply in
// place of the last character: 'x' for p, 'f' for a and A, otherwise the
// letter itself (d i o u x X b e f g E F G c). `bits` holds the value: a
// 32-bit integer in its low half unless `wide` (a 64-bit integer), or the bits
// of a double. Returns the number of characters stored; 0 for an empty
// rendering or a rendering error. Never calls a printf-family function with
// the device's text: the specification is parsed and rebuilt.
uint32_t render_conversion(std::string_view spec, char letter, uint64_t bits, bool wide,
                           char* area) noexcept;

}  // namespace portlog
