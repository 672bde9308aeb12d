/*
 * Packs what a stream carries between calls into bytes and reads it back, and turns the library's
 * own diagnostics into sink calls. write_state and read_state mirror each other field by field, so
 * a layout change must touch both. report_line takes the stream's position, lets consume remove
 * any dropped bytes, then hands the sink the format and raw values; line_text can render these as
 * text.
 */
#include "core/stream_state.h"

#include <cstring>

#include "core/bytes.h"

namespace portlog {

namespace {
constexpr uint8_t kStateMarker[4] = {'P', 'L', 'S', '1'};
constexpr uint16_t kKeptFlag = 1, kFrontCounted = 2;
}  // namespace

void write_state(const CarriedState& c, uint8_t* out) noexcept {
  std::memcpy(out, kStateMarker, 4);
  store_le16(out + 4, c.protocol);
  store_le16(out + 6,
             uint16_t((c.kept_flag ? kKeptFlag : 0) | (c.front_counted ? kFrontCounted : 0)));
  store_le32(out + 8, c.held_length);
  // Reserved word: read_state refuses a state where it is not 0.
  store_le32(out + 12, 0);
  store_le64(out + 16, c.offset);
  store_le64(out + 24, c.junk);
  store_le64(out + 32, c.let_go);
  // held may be null when nothing is held, and memcpy must not get a null pointer even for 0
  // bytes.
  if (c.held_length != 0) std::memcpy(out + kStateHeadSize, c.held, c.held_length);
}

bool read_state(const uint8_t* p, uint32_t n, CarriedState& c) noexcept {
  // The length test comes first: it keeps the marker compare within the input and n -
  // kStateHeadSize below from wrapping.
  if (p == nullptr || n < kStateHeadSize || std::memcmp(p, kStateMarker, 4) != 0) return false;
  const uint16_t flags = load_le16(p + 6);
  const uint32_t held = load_le32(p + 8);
  if ((flags & ~(kKeptFlag | kFrontCounted)) != 0 || load_le32(p + 12) != 0 ||
      held != n - kStateHeadSize)
    return false;
  // Assigned only after every check, so a refused state leaves c untouched.
  c.protocol = load_le16(p + 4);
  c.kept_flag = (flags & kKeptFlag) != 0;
  c.front_counted = (flags & kFrontCounted) != 0;
  c.held_length = held;
  c.offset = load_le64(p + 16);
  c.junk = load_le64(p + 24);
  c.let_go = load_le64(p + 32);
  c.held = p + kStateHeadSize;
  return true;
}

uint32_t line_text(char* out, uint32_t room, const char* format, const uint64_t* values) noexcept {
  uint32_t n = 0;
  uint32_t next = 0;
  auto put = [&](char c) {
    // n counts on past room, so the result is the full length even when the text is cut; no NUL is
    // added.
    if (n < room) out[n] = c;
    ++n;
  };
  for (const char* p = format;; ++p) {
    // The literal run up to the next conversion, in one copy.
    const char* const conversion = std::strchr(p, '%');
    const size_t run = conversion != nullptr ? size_t(conversion - p) : std::strlen(p);
    if (n < room) std::memcpy(out + n, p, run < room - n ? run : room - n);
    n += uint32_t(run);
    if (conversion == nullptr) break;
    p = conversion + 1;
    // Only noted here; the width loop consumes the 0 as a leading digit, so %08x gives width 8.
    const bool zero = *p == '0';
    unsigned width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + unsigned(*p++ - '0');
    const uint64_t v = values[next++];
    // Enough for the largest 64-bit value, which has 20 decimal digits.
    char digits[20];
    unsigned count = 0;
    bool negative = false;
    if (*p == 'x') {
      for (uint64_t x = v; count == 0 || x != 0; x >>= 4)
        digits[count++] = "0123456789abcdef"[x & 15];
    } else {
      uint64_t x = v;
      if (*p == 'd' && int64_t(v) < 0) {
        negative = true;
        // Unsigned negation also holds for the smallest int64_t, whose magnitude has no signed
        // form.
        x = 0 - v;
      }
      for (; count == 0 || x != 0; x /= 10) digits[count++] = char('0' + x % 10);
    }
    if (negative) put('-');
    // The sign counts towards the width: -5 with %04d gives -005.
    for (unsigned i = count + (negative ? 1 : 0); i < width; ++i) put(zero ? '0' : ' ');
    while (count != 0) put(digits[--count]);
  }
  return n;
}

// Bit i set when the format shows its i-th value with %d.
uint32_t signed_values(const char* format) {
  uint32_t mask = 0;
  unsigned next = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    while (p[1] >= '0' && p[1] <= '9') ++p;
    // Mirrors line_text's parsing, so bit numbers match value indices: "%u %d" gives 2.
    if (*++p == 'd') mask |= 1u << next;
    ++next;
  }
  return mask;
}

void report_line(StreamState& s, uint16_t code, const Drop* drop, const char* format,
                 uint32_t value_count, const uint64_t* values) noexcept {
  // The offset is copied before consume moves it, so the line names where the dropped bytes began.
  DiagnosticSink::Line line = {code, 0, s.offset, 0, 0, value_count, {0, 0, 0}, 0};
  for (uint32_t i = 0; i < value_count; ++i) line.values[i] = values[i];
  if (drop != nullptr) {
    // Measured before consume shortens the buffer. With 12 bytes held, count 10, let_go 5 and a
    // front flag already counted, dropped is 15 and counted 14.
    line.dropped =
        uint64_t(drop->count < drop->from->len ? drop->count : drop->from->len) + drop->let_go;
    line.counted = consume(s, *drop);
    if (line.dropped != 0) line.reason = drop->reason;
  }
  if (value_count != 0) line.signed_values = signed_values(format);
  s.sink->line(line, format, line.values);
}

}  // namespace portlog
