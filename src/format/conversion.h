// Rendering one collected conversion specification with its value.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace portlog {

// What a conversion letter takes from the argument block and how it renders.
enum class Letter {
  kNone,       // not a conversion letter: part of the specification
  kInteger,    // d i o u x X b
  kFloating,   // e f g E F G, and a A (rendered as f)
  kCharacter,  // c
  kPointer,    // p (rendered as x)
  kString,     // s S
};

constexpr Letter classify_letter(char c) {
  switch (c) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'b':
      return Letter::kInteger;
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'F':
    case 'G':
    case 'a':
    case 'A':
      return Letter::kFloating;
    case 'c':
      return Letter::kCharacter;
    case 'p':
      return Letter::kPointer;
    case 's':
    case 'S':
      return Letter::kString;
    default:
      return Letter::kNone;
  }
}

// The kind of every byte, for the walk that looks for the letter.
inline constexpr std::array<Letter, 256> kLetterKinds = [] {
  std::array<Letter, 256> kinds{};
  for (int c = 0; c < 256; ++c) kinds[size_t(c)] = classify_letter(char(c));
  return kinds;
}();

constexpr Letter letter_kind(char c) {
  return kLetterKinds[uint8_t(c)];
}

// The rendering area holds at most this many characters of one conversion.
constexpr uint32_t kRenderMax = 127;

// How a 32-bit value is handed to the renderer, by the length letters.
enum class Width : uint8_t { Int32, Char, Short, Zext64 };

// One directive: '%', flags, width, precision, length letters, and the
// character that ends it (a conversion letter, '%', 'n' or any other).
struct Directive {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  bool has_width = false, has_prec = false;
  bool too_large = false;  // a width or precision beyond 2,147,483,647
  Width width_class = Width::Int32;
  char conv = 0;
  uint64_t width = 0, prec = 0;
  size_t end = 0;  // one past the character that ends it
};

// A directive that ends in a conversion letter: the conversion itself, which
// ends its specification.
inline bool is_conversion(const Directive& d) {
  return letter_kind(d.conv) != Letter::kNone;
}

// Parses the directive whose '%' is at `at` in `text`. False when the text
// ends before the character that ends it. The characters it takes before
// that one are never conversion letters, so a directive ending in a letter
// is a whole specification.
bool parse_directive_in_full(std::string_view text, size_t at, Directive& d) noexcept;

// The same, with the usual directive ("%d", "%s": a letter right after the
// '%') found at once.
inline bool parse_directive(std::string_view text, size_t at, Directive& d) noexcept {
  if (at + 1 < text.size() && letter_kind(text[at + 1]) != Letter::kNone) {
    d.conv = text[at + 1];
    d.end = at + 2;
    return true;
  }
  return parse_directive_in_full(text, at, d);
}

// Renders one value by a specification that is the one directive `d` (ending
// in a conversion letter), by the printf rules, and stores the first
// kRenderMax characters in `area`. `letter` is the conversion to apply in
// place of d's letter: 'x' for p, 'f' for a and A, otherwise the letter
// itself (d i o u x X b e f g E F G c). `bits` holds the value: a 32-bit
// integer in its low half unless `wide` (a 64-bit integer), or the bits of a
// double. Returns the number of characters stored; 0 for an empty rendering
// or a rendering error. Never calls a printf-family function with the
// device's text: the specification is parsed and rebuilt. Writes nothing
// into `area` beyond the characters it counts, so `area` may be the output
// itself when kRenderMax characters are free there.
uint32_t render_directive(const Directive& d, char letter, uint64_t bits, bool wide,
                          char* area) noexcept;

// The same for any specification from '%' through the conversion letter, as
// the device wrote it: directives before the last one render as text ("%%"
// and a directive that ends in '%' as one '%', one that ends in 'n' as
// nothing, any other as it stands), the last one renders the value. A
// specification the text ended inside has no conversion letter and takes no
// value: its directives render as text, and what follows the last of them is
// appended as it stands.
uint32_t render_conversion(std::string_view spec, char letter, uint64_t bits, bool wide,
                           char* area) noexcept;

}  // namespace portlog
