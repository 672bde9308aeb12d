// portlog_entry_render: a record as its text line or JSON object, both
// walked from the record's layout (entry/schema.h).
#include <array>
#include <cstddef>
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

#if defined(__SSE2__)
// The 32 hex digits of a block of 16 bytes, stored at `d`: the high and low
// halves of the bytes interleaved, and 0 to 15 made digits and letters.
inline void put_hex_block(char* d, __m128i x) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  const __m128i low = _mm_and_si128(x, nibble);
  auto digits = [](__m128i v) {
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
    return _mm_add_epi8(v, _mm_add_epi8(_mm_set1_epi8('0'), letters));
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), digits(_mm_unpacklo_epi8(high, low)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), digits(_mm_unpackhi_epi8(high, low)));
}
#endif

// The escape of a byte of a text in `e`, as a text line or (`json`) a JSON
// string shows it; returns its length (2, 4 or 6).
inline __attribute__((always_inline)) unsigned escape_of(uint8_t c, bool json, char (&e)[8]) {
  std::memset(e, 0, sizeof e);
  e[0] = '\\';
  switch (c) {
    case '\r':
      e[1] = 'r';
      return 2;
    case '\n':
      e[1] = 'n';
      return 2;
    case '\t':
      e[1] = 't';
      return 2;
    case '\\':
    case '"':
      e[1] = char(c);
      return 2;
    default:
      if (json) {
        std::memcpy(e + 1, "u00", 3);
        e[4] = kHexDigits[c >> 4];
        e[5] = kHexDigits[c & 15];
        return 6;
      }
      e[1] = 'x';
      e[2] = kHexDigits[c >> 4];
      e[3] = kHexDigits[c & 15];
      return 4;
  }
}

// The pieces that write runs of bytes (texts, hex digits) into an area
// with room to spare, from `d`; each returns where it stopped. They are
// functions of their own, given a cursor and not the writer, so that the
// writer's cursor can stay in a register in the renderers (no store through
// a char pointer could then change it).
#if defined(__SSE2__)
// The bytes that stand as they are under `plain` copied, the others
// escaped: each block of sixteen is stored whole and the cursor moves over
// its plain bytes. The last bytes are the block that ends with the text when
// the bytes before them in it were copied as they are, else a block of their
// own put together (tail_block).
template <uint8_t plain, bool json>
char* put_text(char* d, const uint8_t* s, size_t n) {
  const uint8_t* const end = s + n;
  const uint8_t* run = s;  // the start of the bytes copied as they are since the last escape
  for (;;) {
    const size_t left = size_t(end - s);
    unsigned odd;
    if (left >= 16) {
      const __m128i block = load_block(s);
      odd = odd_bytes<plain>(block);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), block);
      if (odd == 0) {
        s += 16;
        d += 16;
        continue;
      }
    } else {
      if (left == 0) return d;
      const size_t back = 16 - left;
      if (size_t(s - run) >= back) {
        const __m128i block = load_block(end - 16);
        odd = odd_bytes<plain>(block) >> back;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d - back), block);
      } else {
        const __m128i block = tail_block(s, left);
        odd = odd_bytes<plain>(block);  // (none past the bytes: the block is padded)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), block);
      }
      if (odd == 0) return d + left;
    }
    const unsigned at = unsigned(__builtin_ctz(odd));
    s += at;
    d += at;
    char e[8];
    const unsigned length = escape_of(*s++, json, e);
    std::memcpy(d, e, 8);
    d += length;
    run = s;
  }
}

// The same for a text of at most 8 bytes with 8 bytes readable from its
// start (one in a record's head): one load.
template <uint8_t plain, bool json>
inline __attribute__((always_inline)) char* put_short_text(char* d, const uint8_t* s, size_t n) {
  const __m128i block = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  if ((odd_bytes<plain>(block) & ((1u << n) - 1)) != 0) return put_text<plain, json>(d, s, n);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), block);
  return d + n;
}
#endif

// The 2n hex digits of n bytes; with `whole_tail` (room to spare) the last
// bytes' block is stored whole.
template <bool whole_tail>
char* put_hex(char* d, const uint8_t* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) put_hex_block(d + 2 * i, load_block(p + i));
  if constexpr (whole_tail) {
    if (i < n) put_hex_block(d + 2 * i, tail_block(p + i, n - i));
    return d + 2 * n;
  }
#endif
  for (; i < n; ++i) std::memcpy(d + 2 * i, kHexPairs.pair[p[i]], 2);
  return d + 2 * n;
}

// Appends to the caller's area. `Checked`: the area may be too small, so
// every piece is checked, and the bytes that did not fit are counted. Every
// member is inlined, and the writer is not handed to a function that is
// not: the renderers keep its cursor in a register.
template <bool Checked>
class Writer {
 public:
  Writer(char* out, uint32_t size) : out_(out), size_(size) {}

  // Room for `n` more bytes, or null (then they are counted only).
  inline __attribute__((always_inline)) char* room(size_t n) {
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
  static inline __attribute__((always_inline)) bool missing(const char* p) {
    if constexpr (Checked)
      return p == nullptr;
    else
      return false;
  }
  inline __attribute__((always_inline)) void put(const void* s, size_t n) {
    char* p = room(n);
    if (missing(p)) return;
    copy_bytes(p, s, n);
  }
  template <size_t N>
  inline __attribute__((always_inline)) void lit(const char (&s)[N]) {
    put(s, N - 1);
  }
  inline __attribute__((always_inline)) void ch(char c) {
    char* p = room(1);
    if (!missing(p)) *p = c;
  }
  // At least `width` digits (at most 20), zeros in front, in the code of
  // the piece or member that shows it: no call per number.
  inline __attribute__((always_inline)) void dec(uint64_t v, unsigned width = 0) {
    if (width <= 2 && v < 100) {  // most header values
      if (v < 10 && width <= 1) {
        ch(char('0' + v));
      } else {
        char* d = room(2);
        if (!missing(d)) std::memcpy(d, &kDecimalPairs[size_t(v) * 2], 2);
      }
      return;
    }
    const unsigned n = v == 0 ? 1 : digit_count(v, 0);
    const unsigned all = n < width ? width : n;
    char* d = room(all);
    if (missing(d)) return;
    for (unsigned i = n; i < all; ++i) d[i - n] = '0';
    put_decimal(d + all - n, n, v);
  }
  inline __attribute__((always_inline)) void dec_signed(int64_t v) {
    if (v < 0) {
      ch('-');
      dec(0 - uint64_t(v));
    } else {
      dec(uint64_t(v));
    }
  }
  inline __attribute__((always_inline)) void hex_number(uint64_t v, int digits) {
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
  inline __attribute__((always_inline)) void hex(const uint8_t* p, size_t n) {
    char* d = room(2 * n);
    if (!missing(d)) put_hex<!Checked>(d, p, n);
  }
  // A text on one line: CR, LF, TAB and backslash as \r \n \t \\, other
  // control bytes as \xHH, and with `high` bytes 0x80-0xFF as \xHH too.
  // `in_head`: a text of at most 8 bytes with 8 readable from `s`.
  inline __attribute__((always_inline)) void escaped(const uint8_t* s, size_t n, bool high,
                                                     bool in_head = false) {
    if (high)
      text<kTerminal, false>(s, n, in_head);
    else
      text<kLine, false>(s, n, in_head);
  }
  // A JSON string literal, quotes included; each byte of 0x80 and above is
  // the code point of the same number.
  inline __attribute__((always_inline)) void json(const uint8_t* s, size_t n,
                                                  bool in_head = false) {
    ch('"');
    text<kJson, true>(s, n, in_head);
    ch('"');
  }

  inline __attribute__((always_inline)) uint64_t length() const { return at_; }

 private:
  // The bytes that stand as they are under `plain` copied, the others
  // escaped (as JSON wants them with `json`).
  template <uint8_t plain, bool json>
  inline __attribute__((always_inline)) void text(const uint8_t* s, size_t n, bool in_head) {
#if defined(__SSE2__)
    if constexpr (!Checked) {
      char* d = out_ + at_;
      d = in_head ? put_short_text<plain, json>(d, s, n) : put_text<plain, json>(d, s, n);
      at_ = uint64_t(d - out_);
      return;
    }
#endif
    for (size_t i = 0; i < n; ++i) {
      const size_t run = plain_run<plain>(s + i, n - i);
      put(s + i, run);
      i += run;
      if (i < n) {
        char e[8];
        const unsigned length = escape_of(s[i], json, e);
        char* d = room(length);
        if (!missing(d)) std::memcpy(d, e, length);
      }
    }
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
void time_text(Writer<false>& w, const portlog_render_options& o) {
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

// The receive time put together in an area of its own, and then copied: the
// writer is not handed to a function that is not inlined.
template <bool C>
inline __attribute__((always_inline)) void put_time(Writer<C>& w, const portlog_render_options& o) {
  char t[64];  // "-292277-01-09T04:00:54.775808Z" at the most
  Writer<false> tw(t, sizeof t);
  time_text(tw, o);
  w.put(t, tw.length());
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

// Whether a row's value is a text of at most 8 bytes in the record's head,
// with 8 bytes readable from its start (a tag).
constexpr bool short_in_head(const Row& row) {
  static_assert(offsetof(portlog_entry, v.soc.tag.name) + 8 <= PORTLOG_ENTRY_HEAD_SIZE);
  return row.get == Get::kSocName || (row.get == Get::kHeadBytes && row.field.head_width <= 8 &&
                                      row.field.head_offset + 8u <= PORTLOG_ENTRY_HEAD_SIZE);
}

template <bool C>
inline __attribute__((always_inline)) void text_value(Writer<C>& w, const Row& row, uint16_t form,
                                                      const portlog_value& v, bool high) {
  const portlog_field& f = row.field;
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
      w.escaped(v.bytes, v.length, high, short_in_head(row));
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
    const Row& row = rows[p.row];
    text_value(w, row, p.form != 0 ? p.form : row.field.text_form, v, high);
  }
}

// The pieces of a layout, each one's code made for it.
template <bool C, const Layout& L, size_t... I>
inline __attribute__((always_inline)) void text_pieces(Writer<C>& w, const portlog_entry& e,
                                                       uint32_t flags, bool high,
                                                       std::index_sequence<I...>) {
  (text_piece(w, e, L.rows, L.pieces[I], flags, high), ...);
}

template <bool C, const Layout& L>
inline __attribute__((always_inline)) void render_text(Writer<C>& w, const portlog_entry& e,
                                                       const portlog_render_options& o) {
  if (o.clock != PORTLOG_CLOCK_NONE) {
    put_time(w, o);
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
inline __attribute__((always_inline)) void json_value(Writer<C>& w, const Row& row,
                                                      const portlog_value& v) {
  const portlog_field& f = row.field;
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
      w.json(v.bytes, v.length, short_in_head(row));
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
// input's name and the receive time when they are given. The kind is K, the
// one whose layout this is: its name is a constant here.
template <bool C, uint32_t K, size_t I>
inline __attribute__((always_inline)) void json_member(Writer<C>& w, const portlog_entry& e,
                                                       const Row& row,
                                                       const portlog_render_options& o) {
  if constexpr (I == 0) {
    w.put(row.member + 1, row.member_length - 1u);  // no comma before the first
    constexpr std::string_view kind = names::kKinds[K];
    w.ch('"');
    w.put(kind.data(), kind.size());
    w.ch('"');
  } else {
    w.put(row.member, row.member_length);
    portlog_value v;
    value_of(e, row, o.flags, v);
    json_value(w, row, v);
  }
  if constexpr (I == 0) {
    if (o.input != nullptr) {
      w.lit(",\"input\":");
      w.json(reinterpret_cast<const uint8_t*>(o.input), o.input_length);
    }
    if (o.clock != PORTLOG_CLOCK_NONE) {
      w.lit(",\"received\":");
      if (o.clock == PORTLOG_CLOCK_UTC) w.ch('"');
      put_time(w, o);
      if (o.clock == PORTLOG_CLOCK_UTC) w.ch('"');
    }
  }
}

template <bool C, const Layout& L, uint32_t K, size_t... I>
inline __attribute__((always_inline)) void json_members(Writer<C>& w, const portlog_entry& e,
                                                        const portlog_render_options& o,
                                                        std::index_sequence<I...>) {
  (json_member<C, K, I>(w, e, L.rows[I], o), ...);
}

template <bool C, const Layout& L, uint32_t K>
inline __attribute__((always_inline)) void render_json(Writer<C>& w, const portlog_entry& e,
                                                       const portlog_render_options& o) {
  static_assert(L.rows[0].get == Get::kHead && L.rows[0].field.names == PORTLOG_NAME_KIND,
                "every record's first member is its kind");
  w.ch('{');
  json_members<C, L, K>(w, e, o, std::make_index_sequence<L.fields>{});
  w.lit("}\n");
}

// A renderer of one layout: the bytes the rendering takes (written when the
// area holds them).
using Renderer = uint64_t (*)(const portlog_entry& e, const portlog_render_options& o, char* out,
                              uint32_t size);

// The renderer of the records of kind K, whose layout is L.
template <bool C, const Layout& L, uint32_t K>
uint64_t render(const portlog_entry& e, const portlog_render_options& o, char* out, uint32_t size) {
  Writer<C> w(out, size);
  if (o.format == PORTLOG_FORMAT_TEXT)
    render_text<C, L>(w, e, o);
  else
    render_json<C, L, K>(w, e, o);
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
    return {{&render<false, *layout, K>, &render<true, *layout, K>}};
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
  const uint32_t protocol = record->protocol - PORTLOG_PROTOCOL_COMMON;
  if (protocol >= std::size(kRenderers) || record->kind >= PORTLOG_ENTRY_KINDS)
    return PORTLOG_ERROR_ARGUMENT;
  const Renderers& r = kRenderers[protocol][record->kind];
  if (r.of[0] == nullptr) return PORTLOG_ERROR_ARGUMENT;  // a kind the protocol has no layout of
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
