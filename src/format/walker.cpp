#include "format/walker.h"

#include <array>
#include <charconv>
#include <cstring>

#include "format/arg_cursor.h"
#include "format/conversion.h"
#include "format/text_sink.h"

namespace portlog {

const FormatRules kCommonRules = {false, false, 0, false};
const FormatRules kSocRules = {true, true, 8, true};
const FormatRules kDiagRules = {true, true, 6, false};

namespace {

// The specification area holds at most this many characters, '%' and letter included.
constexpr size_t kSpecMax = 39;

// A conversion rendered by `render(area)`, straight into the output while
// kRenderMax bytes are free there.
template <typename Render>
void append_rendering(TextSink& out, std::string_view spec, Render&& render) {
  if (spec.size() > kSpecMax) return;  // does not fit the specification area
  if (out.room() >= kRenderMax) {
    out.advance(render(out.end()));
  } else {
    char area[kRenderMax];
    out.write(area, render(area));
  }
}

// s and S of the common variant: a 32-bit length n, n bytes, padding to 4.
void counted_string(TextSink& out, ArgCursor& args) {
  const uint64_t n = args.take(4);
  const Bytes text = args.peek(n);
  out.write(text.data(), text.size());
  args.advance(round_up4(n));
}

// A plain string of the SoC and diag variants: text up to a NUL or the block's end.
void plain_string(TextSink& out, ArgCursor& args, bool aligned) {
  const Bytes rest = args.rest();
  const size_t nul = find_byte(rest, 0);
  out.write(rest.data(), nul);
  // Without a NUL, the block's end stands for its offset (never behind the cursor).
  const uint64_t nul_offset = args.offset() + nul;
  args.move_to(aligned ? (nul_offset & ~uint64_t(3)) + 4 : nul_offset + 1);
}

// A dump's cell for each byte: two upper-case hex digits and a space, in four
// bytes so that a cell is copied with one store (the next cell overwrites the
// fourth).
using HexCells = std::array<std::array<char, 4>, 256>;
constexpr HexCells kHexCells = [] {
  HexCells cells{};
  constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t b = 0; b < 256; ++b) cells[b] = {kHex[b >> 4], kHex[b & 15], ' ', ' '};
  return cells;
}();

// "dump (0x%08x/%u) ", then a cell for every byte.
void append_hex_dump(TextSink& out, uint32_t value, uint32_t count, Bytes data) {
  char head[32] = "dump (0x";
  char* p = head + 8;
  for (int k = 0; k < 8; ++k) *p++ = "0123456789abcdef"[(value >> (28 - 4 * k)) & 15];
  *p++ = '/';
  p = std::to_chars(p, head + sizeof head, count).ptr;
  *p++ = ')';
  *p++ = ' ';
  out.write(head, uint64_t(p - head));

  // The whole cells that fit, straight into the output; then what fits of the next.
  const size_t whole = data.size() < out.room() / 3 ? data.size() : out.room() / 3;
  char* cell = out.end();
  for (size_t i = 0; i + 1 < whole; ++i, cell += 3) std::memcpy(cell, kHexCells[data[i]].data(), 4);
  if (whole) std::memcpy(cell, kHexCells[data[whole - 1]].data(), 3);
  out.advance(uint32_t(3 * whole));
  if (whole < data.size()) out.write(kHexCells[data[whole]].data(), 3);
}

// "%*s" and "%.*s" with the alignment flag set: value, length, data, padding.
void star_string(TextSink& out, ArgCursor& args, const FormatRules& rules, bool precision) {
  const uint64_t start = args.offset();
  const uint32_t value = uint32_t(args.take(4));
  const uint32_t count =
      rules.star_header == 8 ? uint32_t(args.take(4) & 0xFFFF) : uint32_t(args.take(2));
  const Bytes data = args.peek(count);
  if (precision) {
    out.write(data.data(), find_byte(data, 0));
  } else {
    append_hex_dump(out, value, count, data);
  }
  args.move_to(start + round_up4(rules.star_header + count));
}

// An unfinished specification that is a '%' with only flags, widths,
// precisions and length letters before a last '%', in any order ("%z %",
// "%3+%"): it renders one '%', as "%%" does, or nothing when a width or
// precision in it is above 2,147,483,647, as for any directive.
enum class Spelled { kNo, kPercent, kTooLarge };
Spelled spelled_percent(std::string_view rest) {
  if (rest.size() < 2 || rest.back() != '%') return Spelled::kNo;
  const std::string_view inside = rest.substr(1, rest.size() - 2);
  if (inside.find_first_not_of("-+ #0123456789.*hljztqLwI") != std::string_view::npos)
    return Spelled::kNo;
  uint64_t number = 0;
  for (const char c : inside) {
    number = c >= '0' && c <= '9' ? number * 10 + uint64_t(c - '0') : 0;
    if (number > 2147483647u) return Spelled::kTooLarge;
  }
  return Spelled::kPercent;
}

}  // namespace

uint32_t format_log_text(const FormatRules& rules, std::string_view text, Bytes block, bool aligned,
                         char* out_area, uint32_t capacity, bool* cut) noexcept {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  text = text.substr(0, find_byte_in(bytes, text.size(), 0));
  TextSink out(out_area, capacity);
  ArgCursor args(block);

  size_t pos = 0;
  while (pos < text.size()) {
    // The literal run up to the next '%', copied as it stands.
    const size_t start = pos + find_byte_in(bytes + pos, text.size() - pos, '%');
    out.write(text.data() + pos, start - pos);
    if (start == text.size()) break;
    pos = start + 1;
    if (rules.lone_percent_ends && pos == text.size()) {
      out.put('%');
      break;
    }
    // Mostly the specification is one directive that ends in the letter;
    // otherwise everything up to the first letter belongs to it.
    Directive d;
    const bool one = parse_directive(text, start, d) && is_conversion(d);
    if (one) {
      pos = d.end;
    } else {
      while (pos < text.size() && letter_kind(text[pos]) == Letter::kNone) ++pos;
      if (pos == text.size()) {
        // The text ends inside the specification, which takes no value: its
        // directives render as in any specification ("load %d%%" ends in one
        // '%'), and the unfinished rest is appended as it stands. One too long
        // for the specification area is appended whole.
        const std::string_view rest = text.substr(start);
        if (rest.size() > kSpecMax) {
          out.write(rest.data(), rest.size());
        } else if (const Spelled p = spelled_percent(rest); p != Spelled::kNo) {
          if (p == Spelled::kPercent) out.put('%');
        } else {
          append_rendering(out, rest,
                           [&](char* area) { return render_conversion(rest, 0, 0, false, area); });
        }
        break;
      }
      ++pos;
    }
    const char letter = text[pos - 1];
    const std::string_view spec = text.substr(start, pos - start);
    // spec holds at least '%' and the letter, so these two lie inside it.
    const char before = spec[spec.size() - 2];
    const char before2 = spec.size() >= 3 ? spec[spec.size() - 3] : '\0';
    const auto render = [&](char applied, uint64_t bits, bool wide) {
      append_rendering(out, spec, [&](char* area) {
        return one ? render_directive(d, applied, bits, wide, area)
                   : render_conversion(spec, applied, bits, wide, area);
      });
    };

    switch (letter_kind(letter)) {
      case Letter::kInteger: {
        const bool wide = before == 'l' && before2 == 'l';
        render(letter, args.take(wide ? 8 : 4), wide);
        break;
      }
      case Letter::kFloating:
        render(letter == 'a' || letter == 'A' ? 'f' : letter, args.take(8), false);
        break;
      case Letter::kPointer:
        render('x', args.take(4), false);
        break;
      case Letter::kCharacter: {
        const uint64_t v = args.take(4);
        if (spec == "%4c") {
          const uint8_t raw[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
          out.write(raw, 4);
        } else {
          render('c', v, false);
        }
        break;
      }
      default:  // s, S: the specification is not used
        if (!rules.nul_terminated_strings) {
          counted_string(out, args);
        } else if (aligned && rules.star_header != 0 && before == '*') {
          star_string(out, args, rules, before2 == '.');
        } else {
          plain_string(out, args, aligned);
        }
        break;
    }
  }

  uint32_t len = out.size();
  if (rules.strip_line_ends) {
    for (int i = 0; i < 2 && len > 0 && (out_area[len - 1] == '\r' || out_area[len - 1] == '\n');
         ++i) {
      out_area[--len] = '\0';
    }
  }
  if (cut != nullptr) *cut = out.cut();
  return len;
}

}  // namespace portlog
