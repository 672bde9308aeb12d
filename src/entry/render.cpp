// portlog_entry_render: a record as its text line or JSON object, both
// walked from the record's layout (entry/schema.h).
#include <array>
#include <cstring>
#include <utility>

#include "core/digits.h"
#include "entry/names.h"
#include "entry/plain_run.h"
#include "entry/schema.h"
#include "portlog.h"

namespace portlog::entry {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Every byte's two hex digits.
struct HexPairs {
  char pair[256][2];
  constexpr HexPairs() : pair() {
    for (int b = 0; b < 256; ++b) {
      pair[b][0] = kHexDigits[b >> 4];
      pair[b][1] = kHexDigits[b & 15];
    }
  }
};
constexpr HexPairs kHexPairs;

// Appends to the caller's area. `Checked`: the area may be too small, so
// every piece is checked, and the bytes that did not fit are counted.
template <bool Checked>
class Writer {
 public:
  Writer(char* out, uint32_t size) : out_(out), size_(size) {}

  // Room for `n` more bytes, or null (then they are counted only).
  char* room(size_t n) {
    if constexpr (Checked) {
      if (at_ + n > size_) {
        at_ += n;  // counted only
        return nullptr;
      }
    }
    char* p = out_ + at_;
    at_ += n;
    return p;
  }
  // A piece that did not fit the area (only where the area may be too small).
  static bool missing(const char* p) {
    if constexpr (Checked)
      return p == nullptr;
    else
      return false;
  }
  void put(const void* s, size_t n) {
    char* p = room(n);
    if (missing(p)) return;
    copy_bytes(p, s, n);
  }
  template <size_t N>
  void lit(const char (&s)[N]) {
    put(s, N - 1);
  }
  void ch(char c) {
    char* p = room(1);
    if (!missing(p)) *p = c;
  }
  // At least `width` digits (at most 20), zeros in front.
  __attribute__((always_inline)) void dec(uint64_t v, unsigned width = 0) {
    if (width <= 2 && v < 100) {  // most header values
      if (v < 10 && width <= 1) {
        ch(char('0' + v));
      } else {
        char* d = room(2);
        if (!missing(d)) std::memcpy(d, &kDecimalPairs[size_t(v) * 2], 2);
      }
      return;
    }
    dec_wide(v, width);
  }
  [[gnu::noinline]] void dec_wide(uint64_t v, unsigned width) {
    const unsigned n = v == 0 ? 1 : digit_count(v, 0);
    const unsigned all = n < width ? width : n;
    char* d = room(all);
    if (missing(d)) return;
    for (unsigned i = n; i < all; ++i) d[i - n] = '0';
    put_decimal(d + all - n, n, v);
  }
  void dec_signed(int64_t v) {
    if (v < 0) {
      ch('-');
      dec(0 - uint64_t(v));
    } else {
      dec(uint64_t(v));
    }
  }
  void hex_number(uint64_t v, int digits) {
    if (digits % 2 == 0 && (digits == 16 || (digits < 16 && (v >> (4 * digits)) == 0))) {
      // The usual case: the value fits the width; two digits at a time.
      char* d = room(size_t(digits));
      if (missing(d)) return;
      for (int i = digits / 2 - 1; i >= 0; --i, v >>= 8)
        std::memcpy(d + 2 * i, kHexPairs.pair[v & 0xFF], 2);
      return;
    }
    char s[16];
    int n = 0;
    do {
      s[15 - n++] = kHexDigits[v & 15];
      v >>= 4;
    } while (v != 0);
    for (; n < digits; ++n) s[15 - n] = '0';
    put(s + 16 - n, size_t(n));
  }
  void hex(const uint8_t* p, size_t n) {
    char* d = room(2 * n);
    if (missing(d)) return;
    for (size_t i = 0; i < n; ++i) std::memcpy(d + 2 * i, kHexPairs.pair[p[i]], 2);
  }
  // A text on one line: CR, LF, TAB and backslash as \r \n \t \\, other
  // control bytes as \xHH, and with `high` bytes 0x80-0xFF as \xHH too.
  void escaped(const uint8_t* s, size_t n, bool high) {
    for (size_t i = 0; i < n; ++i) {
      i += high ? take_run<kTerminal>(s + i, n - i) : take_run<kLine>(s + i, n - i);
      if (i < n) escape(s[i], false);
    }
  }
  // A JSON string literal, quotes included; each byte of 0x80 and above is
  // the code point of the same number.
  void json(const uint8_t* s, size_t n) {
    ch('"');
    for (size_t i = 0; i < n; ++i) {
      i += take_run<kJson>(s + i, n - i);
      if (i < n) escape(s[i], true);
    }
    ch('"');
  }

  uint64_t length() const { return at_; }

 private:
  // Copies the run of bytes that stand as they are from `s` (at most `n`)
  // and returns its length.
  template <uint8_t plain>
  size_t take_run(const uint8_t* s, size_t n) {
#if defined(__SSE2__)
    if constexpr (!Checked) {
      // The area holds every rendering of the record with room to spare, so
      // each block of sixteen is stored whole and the cursor moves over its
      // plain bytes.
      size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        const unsigned run = plain_block<plain>(s + i);
        std::memcpy(out_ + at_, s + i, 16);
        at_ += run;
        if (run < 16) return i + run;
      }
      if (i == n) return n;
      uint8_t tail[16];
      const size_t run = tail_run<plain>(s + i, n - i, tail);
      std::memcpy(out_ + at_, tail, 16);
      at_ += run;
      return i + run;
    }
#endif
    const size_t run = plain_run<plain>(s, n);
    put(s, run);
    return run;
  }

  void escape(uint8_t c, bool json) {
    char e[6] = {'\\', 0, 0, 0, 0, 0};
    switch (c) {
      case '\r':
        e[1] = 'r';
        break;
      case '\n':
        e[1] = 'n';
        break;
      case '\t':
        e[1] = 't';
        break;
      case '\\':
      case '"':
        e[1] = char(c);
        break;
      default:
        if (json) {
          std::memcpy(e + 1, "u00", 3);
          e[4] = kHexDigits[c >> 4];
          e[5] = kHexDigits[c & 15];
          put(e, 6);
          return;
        }
        e[1] = 'x';
        e[2] = kHexDigits[c >> 4];
        e[3] = kHexDigits[c & 15];
        put(e, 4);
        return;
    }
    put(e, 2);
  }

  char* out_;
  uint64_t size_;
  uint64_t at_ = 0;
};

// The civil date of a day count since 1970-01-01.
void civil(int64_t days, int64_t& y, unsigned& m, unsigned& d) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = unsigned(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int64_t(yoe) + era * 400 + (m <= 2);
}

// The receive time as a line shows it.
template <bool C>
void time_text(Writer<C>& w, const portlog_render_options& o) {
  const int64_t us = o.received_us;
  if (o.clock == PORTLOG_CLOCK_UTC) {
    const int64_t seconds = us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
    const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const uint64_t in_day = uint64_t(seconds - days * 86400);
    int64_t y;
    unsigned m, d;
    civil(days, y, m, d);
    w.dec_signed(y);
    w.ch('-');
    w.dec(m, 2);
    w.ch('-');
    w.dec(d, 2);
    w.ch('T');
    w.dec(in_day / 3600, 2);
    w.ch(':');
    w.dec(in_day / 60 % 60, 2);
    w.ch(':');
    w.dec(in_day % 60, 2);
    w.ch('.');
    w.dec(uint64_t(us - seconds * 1000000), 6);
    w.ch('Z');
  } else {
    const uint64_t since = uint64_t(us > o.start_us ? us - o.start_us : 0);
    w.dec(since / 1000000);
    w.ch('.');
    w.dec(since % 1000000, 6);
  }
}

inline __attribute__((always_inline)) bool shown(const portlog_entry& e, When when,
                                                 const portlog_value& v) {
  const uint8_t flow = e.v.host.flow;
  switch (when) {
    case When::kAlways:
      return true;
    case When::kNotEmpty:
      return v.present != 0 && v.length != 0;
    case When::kFlowFF:
      return flow == 0xFF;
    case When::kFlowNotFF:
      return flow != 0xFF;
    case When::kFlowFD:
      return flow == 0xFD;
    case When::kFlowFE:
      return flow != 0xFD && flow != 0xFF;
    case When::kNoBytes:
      return (e.written & (1u << 3)) == 0 && e.v.host.count > 0;
  }
  return false;
}

template <bool C>
inline __attribute__((always_inline)) void text_value(Writer<C>& w, const portlog_field& f,
                                                      uint16_t form, const portlog_value& v,
                                                      bool high) {
  switch (form) {
    case PORTLOG_TEXT_DECIMAL:
      if (f.type == PORTLOG_TYPE_SIGNED)
        w.dec_signed(int64_t(v.number));
      else
        w.dec(v.number);
      return;
    case PORTLOG_TEXT_DECIMAL6:
      w.dec(v.number, 6);
      return;
    case PORTLOG_TEXT_HEX2:
      w.hex_number(v.number, 2);
      return;
    case PORTLOG_TEXT_HEX8:
      w.hex_number(v.number, 8);
      return;
    case PORTLOG_TEXT_HEX16: {
      uint64_t n = v.number;
      if (f.type == PORTLOG_TYPE_HEX) {  // bytes read as one little-endian number
        n = 0;
        for (uint32_t i = 0; i < v.length && i < 8; ++i) n |= uint64_t(v.bytes[i]) << (8 * i);
      }
      w.hex_number(n, 16);
      return;
    }
    case PORTLOG_TEXT_ESCAPED:
      w.escaped(v.bytes, v.length, high);
      return;
    case PORTLOG_TEXT_BYTES:
      w.hex(v.bytes, v.length);
      return;
    case PORTLOG_TEXT_NAME: {
      const std::string_view name = name_of(f.names, int32_t(v.number));
      w.put(name.data(), name.size());
      return;
    }
    case PORTLOG_TEXT_TRACE_ID:
      if (v.number == 0) {
        w.ch('-');
      } else {
        w.lit("0x");
        w.hex_number(v.number, 8);
      }
      return;
    case kTextDiagnostic: {
      uint32_t n = v.length;
      while (n > 0 && (v.bytes[n - 1] == '\n' || v.bytes[n - 1] == '\r')) --n;
      w.escaped(v.bytes, n, false);
      return;
    }
    default:
      return;
  }
}

const char* color_of(uint32_t level) {
  switch (level) {
    case 'N':
      return "\x1b[1;31m";
    case 'E':
      return "\x1b[31m";
    case 'W':
      return "\x1b[33m";
    case 'I':
      return "\x1b[32m";
    case 'V':
      return "\x1b[2m";
    default:
      return nullptr;
  }
}

// One piece of a text line: `before` and its field's value, when it is shown.
template <bool C>
inline __attribute__((always_inline)) void text_piece(Writer<C>& w, const portlog_entry& e,
                                                      const Row* rows, const Piece& p,
                                                      uint32_t flags, bool high) {
  portlog_value v;
  v.present = 0;
  if (p.row >= 0) value_of(e, rows[p.row], flags, v);
  if (!shown(e, p.when, v)) return;
  w.put(p.before, p.before_length);
  if (p.row >= 0) {
    const portlog_field& f = rows[p.row].field;
    text_value(w, f, p.form != 0 ? p.form : f.text_form, v, high);
  }
}

// The pieces of a layout, each one's code made for it.
template <bool C, const Layout& L, size_t... I>
void text_pieces(Writer<C>& w, const portlog_entry& e, uint32_t flags, bool high,
                 std::index_sequence<I...>) {
  (text_piece(w, e, L.rows, L.pieces[I], flags, high), ...);
}

template <bool C, const Layout& L>
void render_text(Writer<C>& w, const portlog_entry& e, const portlog_render_options& o) {
  if (o.clock != PORTLOG_CLOCK_NONE) {
    time_text(w, o);
    w.ch(' ');
  }
  if (o.input != nullptr) {
    w.ch('[');
    w.put(o.input, o.input_length);
    w.lit("] ");
  }
  const char* color = nullptr;
  if ((o.flags & PORTLOG_RENDER_COLOR) != 0) {
    portlog_traits t;
    portlog_entry_traits(&e, &t);
    color = color_of(t.level);
    if (color != nullptr) w.put(color, std::strlen(color));
  }
  const bool high = (o.flags & PORTLOG_RENDER_TERMINAL) != 0;
  text_pieces<C, L>(w, e, o.flags, high, std::make_index_sequence<L.piece_count>{});
  if (color != nullptr) w.lit("\x1b[0m");
  w.ch('\n');
}

template <bool C>
inline __attribute__((always_inline)) void json_value(Writer<C>& w, const portlog_field& f,
                                                      const portlog_value& v) {
  if (v.present == 0) {
    w.lit("null");
    return;
  }
  switch (f.type) {
    case PORTLOG_TYPE_UNSIGNED:
      w.dec(v.number);
      return;
    case PORTLOG_TYPE_SIGNED:
      w.dec_signed(int64_t(v.number));
      return;
    case PORTLOG_TYPE_NAME: {
      const std::string_view name = name_of(f.names, int32_t(v.number));
      w.ch('"');
      w.put(name.data(), name.size());
      w.ch('"');
      return;
    }
    case PORTLOG_TYPE_TEXT:
      w.json(v.bytes, v.length);
      return;
    case PORTLOG_TYPE_HEX:
      w.ch('"');
      w.hex(v.bytes, v.length);
      w.ch('"');
      return;
    case PORTLOG_TYPE_LIST:
      w.ch('[');
      for (uint32_t i = 0; i < v.length; ++i) {
        if (i > 0) w.ch(',');
        w.dec_signed(v.list[i]);
      }
      w.ch(']');
      return;
    default:
      return;
  }
}

// One member of a JSON object; the first, the kind, is followed by the
// input's name and the receive time when they are given.
template <bool C, size_t I>
inline __attribute__((always_inline)) void json_member(Writer<C>& w, const portlog_entry& e,
                                                       const Row& row,
                                                       const portlog_render_options& o) {
  if constexpr (I == 0)
    w.put(row.member + 1, row.member_length - 1u);  // no comma before the first
  else
    w.put(row.member, row.member_length);
  portlog_value v;
  value_of(e, row, o.flags, v);
  json_value(w, row.field, v);
  if constexpr (I == 0) {
    if (o.input != nullptr) {
      w.lit(",\"input\":");
      w.json(reinterpret_cast<const uint8_t*>(o.input), o.input_length);
    }
    if (o.clock != PORTLOG_CLOCK_NONE) {
      w.lit(",\"received\":");
      if (o.clock == PORTLOG_CLOCK_UTC) w.ch('"');
      time_text(w, o);
      if (o.clock == PORTLOG_CLOCK_UTC) w.ch('"');
    }
  }
}

template <bool C, const Layout& L, size_t... I>
void json_members(Writer<C>& w, const portlog_entry& e, const portlog_render_options& o,
                  std::index_sequence<I...>) {
  (json_member<C, I>(w, e, L.rows[I], o), ...);
}

template <bool C, const Layout& L>
void render_json(Writer<C>& w, const portlog_entry& e, const portlog_render_options& o) {
  w.ch('{');
  json_members<C, L>(w, e, o, std::make_index_sequence<L.fields>{});
  w.lit("}\n");
}

// A renderer of one layout: the bytes the rendering takes (written when the
// area holds them).
using Renderer = uint64_t (*)(const portlog_entry& e, const portlog_render_options& o, char* out,
                              uint32_t size);

template <bool C, const Layout& L>
uint64_t render(const portlog_entry& e, const portlog_render_options& o, char* out, uint32_t size) {
  Writer<C> w(out, size);
  if (o.format == PORTLOG_FORMAT_TEXT)
    render_text<C, L>(w, e, o);
  else
    render_json<C, L>(w, e, o);
  return w.length();
}

// Each layout's renderers: [0] for an area that takes any rendering of the
// record, [1] for one that may be too small.
struct Renderers {
  Renderer of[2];
};

template <uint32_t P, uint32_t K>
constexpr Renderers renderers_of() {
  constexpr const Layout* layout = layouts::kLayouts[P][K];
  if constexpr (layout == nullptr)
    return {{nullptr, nullptr}};
  else
    return {{&render<false, *layout>, &render<true, *layout>}};
}

template <uint32_t P, size_t... K>
constexpr std::array<Renderers, PORTLOG_ENTRY_KINDS> protocol_renderers(std::index_sequence<K...>) {
  return {renderers_of<P, uint32_t(K)>()...};
}

constexpr std::array<Renderers, PORTLOG_ENTRY_KINDS> kRenderers[] = {
    protocol_renderers<0>(std::make_index_sequence<PORTLOG_ENTRY_KINDS>{}),
    protocol_renderers<1>(std::make_index_sequence<PORTLOG_ENTRY_KINDS>{}),
    protocol_renderers<2>(std::make_index_sequence<PORTLOG_ENTRY_KINDS>{}),
    protocol_renderers<3>(std::make_index_sequence<PORTLOG_ENTRY_KINDS>{}),
};

constexpr uint32_t kRenderFlags =
    PORTLOG_RENDER_TERMINAL | PORTLOG_RENDER_COLOR | PORTLOG_RENDER_NO_STAMPS;

}  // namespace
}  // namespace portlog::entry

using namespace portlog::entry;

extern "C" PORTLOG_API int32_t portlog_entry_render(const portlog_entry* record,
                                                    const portlog_render_options* options,
                                                    char* out, uint32_t size, uint32_t* length) {
  if (record == nullptr || options == nullptr || length == nullptr || (out == nullptr && size != 0))
    return PORTLOG_ERROR_ARGUMENT;
  const portlog_render_options& o = *options;
  if ((o.format != PORTLOG_FORMAT_TEXT && o.format != PORTLOG_FORMAT_JSON) ||
      (o.flags & ~kRenderFlags) != 0 || o.clock > PORTLOG_CLOCK_RELATIVE ||
      (o.input == nullptr && o.input_length != 0))
    return PORTLOG_ERROR_ARGUMENT;
  if (layout_of(record->protocol, record->kind) == nullptr) return PORTLOG_ERROR_ARGUMENT;
  const Renderers& r = kRenderers[record->protocol - PORTLOG_PROTOCOL_COMMON][record->kind];
  // An area that takes any rendering of the record is written without a
  // check per piece.
  const uint64_t n = uint64_t(record->length) + o.input_length;
  const uint64_t written = r.of[size >= PORTLOG_RENDER_SIZE(n) ? 0 : 1](*record, o, out, size);
  if (written > size) {
    *length = written > UINT32_MAX ? UINT32_MAX : uint32_t(written);
    return PORTLOG_ERROR_SPACE;
  }
  *length = uint32_t(written);
  return PORTLOG_OK;
}
