// prvCommonLogPrint, prvSocLogPrint and prvDiagTrace on hostile format texts
// and argument blocks.
//
// Byte 0 of the input chooses the mode. Either the rest is a format text (up
// to its first NUL) and an argument block, rendered by all three variants, or
// it describes one conversion specification and its value, whose rendering
// must equal what the platform's snprintf makes of it, cut to 127 characters
// (the rules where the device's printf differs from the platform's are left
// out). Every call must write at most PORTLOG_TEXT_CAPACITY bytes into an area
// of exactly that size, read only the format text and the argument block
// given, and take a bounded time, whatever widths and precisions it meets.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "portlog.h"

using namespace portlog::fuzz;

namespace {

Area* out_area;

// A call that takes longer than this is a finding (a rendering costs
// microseconds; the bound leaves room for a loaded machine).
constexpr auto kCallLimit = std::chrono::milliseconds(500);

using Formatter = uint32_t (*)(const char*, uint32_t, const uint8_t*, uint32_t, char*, uint32_t);
constexpr Formatter kVariants[] = {prvCommonLogPrint, prvSocLogPrint, prvDiagTrace};
constexpr const char* kNames[] = {"common", "SoC", "diag"};

std::string render(int variant, const Area& format, uint32_t format_len, const Area& args,
                   uint32_t aligned) {
  const auto start = std::chrono::steady_clock::now();
  const uint32_t n =
      kVariants[variant](reinterpret_cast<const char*>(format.data()), format_len, args.data(),
                         uint32_t(args.size()), reinterpret_cast<char*>(out_area->data()), aligned);
  const auto took = std::chrono::steady_clock::now() - start;
  FUZZ_CHECK(n <= PORTLOG_TEXT_CAPACITY, "%s variant wrote %u bytes", kNames[variant], n);
  FUZZ_CHECK(
      took < kCallLimit, "%s variant took %lld ms", kNames[variant],
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  return std::string(reinterpret_cast<const char*>(out_area->data()), n);
}

// Mode 0: any format text and argument block.
void any_text(Bytes input) {
  if (input.size() < 5) return;
  const uint32_t aligned = le32_at(input, 0);
  const Bytes rest = input.subspan(4);
  size_t nul = 0;
  while (nul < rest.size() && rest[nul] != 0) ++nul;
  Area format(nul + 1);
  std::memcpy(format.data(), rest.data(), nul);
  format.data()[nul] = 0;
  const Bytes block = nul < rest.size() ? rest.subspan(nul + 1) : Bytes();
  const Area args(block);

  for (int v = 0; v < 3; ++v) {
    const std::string text = render(v, format, uint32_t(nul), args, aligned);
    // The length of the format area is not used, and only the flag's low 8
    // bits count (the common variant ignores the flag).
    const uint32_t other = v == 0 ? (aligned & 0xFF ? 0 : 1) : (aligned & 0xFF);
    FUZZ_CHECK(render(v, format, ~uint32_t(nul), args, other) == text,
               "%s variant depends on the format length or the flag's high bits", kNames[v]);
    if (v == 1) {
      // Up to two trailing line ends are overwritten with NUL and not counted.
      size_t stripped = 0;
      while (stripped < 2 && text.size() + stripped < PORTLOG_TEXT_CAPACITY &&
             out_area->data()[text.size() + stripped] == 0)
        ++stripped;
      if (!text.empty())
        FUZZ_CHECK(stripped == 2 || (text.back() != '\r' && text.back() != '\n'),
                   "SoC text ends in a line end");
    }
  }
}

// Mode 1: one conversion, compared with snprintf.
//   byte 1: flags, bit 0 '-', 1 '+', 2 ' ', 3 '#', 4 '0'; bits 5-7: star forms
//   bytes 2-9: width (with byte 1 bit 5: '*'); 0 is none
//   bytes 10-17: precision (bit 6: '.*', bit 7: '.' alone); none when bit 63 is set
//   byte 18: length letters, byte 19: conversion letter, bytes 20-27: value
struct Spec {
  std::string flags;
  bool has_width = false, has_prec = false;
  uint64_t width = 0, prec = 0;
  std::string length;  // as the device wrote it
  char conv = 0;
  uint64_t value = 0;
};

constexpr const char* kLengths[] = {"",  "h", "hh", "l", "ll",  "j",   "z",
                                    "t", "q", "L",  "I", "I64", "I32", "w"};
constexpr char kConversions[] = "diouxXbpeEfFgGaA";

std::string with_width(const Spec& s, bool has_width, uint64_t width, bool has_prec, uint64_t prec,
                       const std::string& length, char conv) {
  std::string out = "%" + s.flags;
  if (has_width) out += std::to_string(width);
  if (has_prec) out += "." + std::to_string(prec);
  return out + length + conv;
}

// What the platform's printf renders for `spec` with the value as the device
// passes it, the width and precision as given (both at most a few thousand).
std::string reference(const Spec& s, bool has_width, uint64_t width, bool has_prec, uint64_t prec) {
  const char conv = s.conv == 'p' ? 'x' : (s.conv == 'a' || s.conv == 'A') ? 'f' : s.conv;
  const bool floating = std::strchr("eEfFgG", conv) != nullptr;
  const bool is_signed = conv == 'd' || conv == 'i';
  std::vector<char> buf(16384);
  int n;
  if (floating) {
    double v;
    std::memcpy(&v, &s.value, sizeof v);
    n = std::snprintf(buf.data(), buf.size(),
                      with_width(s, has_width, width, has_prec, prec, "", conv).c_str(), v);
  } else {
    const std::string& l = s.length;
    const uint32_t v32 = uint32_t(s.value);
    std::string c_length;
    uint64_t v64 = 0;
    if (l == "ll" && s.conv != 'p') {
      c_length = "ll";
      v64 = s.value;
    } else if (l == "ll" || l == "j" || l == "z" || l == "t" || l == "q" || l == "L" || l == "I" ||
               l == "I64") {
      c_length = "ll";
      v64 = v32;  // widened without sign extension
    } else if (l == "h" || l == "hh") {
      c_length = l;
      v64 = is_signed ? uint64_t(int64_t(int32_t(v32))) : v32;
    } else {
      c_length = "";
      v64 = is_signed ? uint64_t(int64_t(int32_t(v32))) : v32;
    }
    const std::string f = with_width(s, has_width, width, has_prec, prec, c_length, conv);
    if (c_length == "ll")
      n = std::snprintf(buf.data(), buf.size(), f.c_str(), static_cast<unsigned long long>(v64));
    else
      n = std::snprintf(buf.data(), buf.size(), f.c_str(), static_cast<unsigned>(v64));
  }
  FUZZ_CHECK(n >= 0 && size_t(n) < buf.size(), "reference rendering of %d characters", n);
  return std::string(buf.data(), size_t(n));
}

void one_conversion(Bytes input) {
  if (input.size() < 28) return;
  Spec s;
  const uint8_t flags = input[1];
  for (int b = 0; b < 5; ++b)
    if (flags & (1 << b)) s.flags += "-+ #0"[b];
  const uint64_t w = uint64_t(le32_at(input, 2)) | uint64_t(le32_at(input, 6)) << 32;
  const uint64_t p = uint64_t(le32_at(input, 10)) | uint64_t(le32_at(input, 14)) << 32;
  const bool star_width = flags & 0x20, star_prec = flags & 0x40, dot_alone = flags & 0x80;
  // Widths and precisions up to 12 digits: past 2,147,483,647 is a rendering error.
  s.has_width = !star_width && w % 1000000000000ull != 0;
  s.width = s.has_width ? w % 1000000000000ull : 0;
  s.has_prec = !star_prec && (dot_alone || (p >> 63) == 0);
  s.prec = s.has_prec && !dot_alone ? p % 1000000000000ull : 0;
  s.length = kLengths[input[18] % (sizeof kLengths / sizeof kLengths[0])];
  s.conv = kConversions[input[19] % (sizeof kConversions - 1)];
  s.value = uint64_t(le32_at(input, 20)) | uint64_t(le32_at(input, 24)) << 32;
  const bool floating = std::strchr("eEfFgGaA", s.conv) != nullptr;
  if (floating && !s.length.empty() && s.length != "l" && s.length != "L") return;

  std::string text = "%" + s.flags;
  if (star_width) text += "*";
  if (s.has_width) text += std::to_string(s.width);
  if (star_prec)
    text += ".*";
  else if (dot_alone)
    text += ".";
  else if (s.has_prec)
    text += "." + std::to_string(s.prec);
  text += s.length;
  text += s.conv;
  if (text.size() > 39) return;  // renders nothing: not a printf rule

  // The argument block: the value, 8 bytes for floating and "ll" integer
  // conversions; p takes 4 whatever its length letters.
  const bool wide = floating || (s.length == "ll" && s.conv != 'p');
  uint8_t value[8];
  for (int i = 0; i < 8; ++i) value[i] = uint8_t(s.value >> (8 * i));
  const Area args(Bytes(value, wide ? 8 : 4));
  Area format(text.size() + 1);
  std::memcpy(format.data(), text.c_str(), text.size() + 1);

  // The expected rendering. A width or precision past 2,147,483,647, or a
  // rendering longer than that, renders nothing. Otherwise the precision is
  // brought down to where more only appends zeros (1,000 integer digits;
  // 1,100 floating digits, past which every double's expansion is exact) and
  // the width to at most 2,000 characters of padding; neither changes the
  // first 127 characters.
  constexpr uint64_t kIntMax = 2147483647;
  std::string expected;
  if (s.width <= kIntMax && s.prec <= kIntMax) {
    const uint64_t cap = floating ? 1100 : 1000;
    const uint64_t prec = s.has_prec && s.prec > cap ? cap : s.prec;
    const std::string content = reference(s, false, 0, s.has_prec, prec);
    // Past the cap a larger precision appends zeros: not for %g without '#',
    // nor for infinity and NaN, which take no precision.
    const bool general = std::strchr("gG", s.conv) != nullptr;
    double v;
    std::memcpy(&v, &s.value, sizeof v);
    const bool zeros_grow =
        (!general || s.flags.find('#') != std::string::npos) && (!floating || std::isfinite(v));
    const uint64_t content_total = content.size() + (s.has_prec && zeros_grow ? s.prec - prec : 0);
    const uint64_t total = s.has_width && s.width > content_total ? s.width : content_total;
    if (total <= kIntMax) {
      const uint64_t pad = total - content_total;
      const std::string field =
          reference(s, pad != 0, content.size() + (pad < 2000 ? pad : 2000), s.has_prec, prec);
      expected = field.substr(0, 127);
    }
  }
  for (int v = 0; v < 3; ++v) {
    const std::string got = render(v, format, uint32_t(text.size()), args, 1);
    FUZZ_CHECK(got == expected, "%s variant renders \"%s\" as \"%s\", expected \"%s\"", kNames[v],
               text.c_str(), got.c_str(), expected.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  out_area = new Area(PORTLOG_TEXT_CAPACITY);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes input(data, size);
  if (data[0] & 1)
    one_conversion(input);
  else
    any_text(input.subspan(1));
  return 0;
}
