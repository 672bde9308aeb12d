// portlog_entry_render: a record as its text line or JSON object, both
// walked from the record's layout (entry/schema.h).
#include <charconv>
#include <cstring>

#include "entry/schema.h"
#include "portlog.h"

namespace portlog::entry {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes that stand as they are: in a text line, in a text line on a
// terminal, in a JSON string.
constexpr uint8_t kLine = 1, kTerminal = 2, kJson = 4;
struct Plain {
  uint8_t table[256];
  constexpr Plain() : table() {
    for (int c = 0x20; c < 0x7F; ++c) table[c] = kLine | kTerminal | kJson;
    table[uint8_t('\\')] = 0;
    table[uint8_t('"')] = kLine | kTerminal;
    for (int c = 0x80; c < 0x100; ++c) table[c] = kLine;
  }
};
constexpr Plain kPlain;

// The length of the run of bytes from `p` that stand as they are under
// `plain`, looked at eight at a time while none of the eight needs a look of
// its own (a false alarm only costs that look).
template <uint8_t plain>
size_t plain_run(const uint8_t* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t odd = ((w - kOnes * 0x20) & ~w & kHighs) | zero_byte(w ^ (kOnes * '\\'));
    if constexpr (plain == kLine)
      odd |= zero_byte(w ^ (kOnes * 0x7F));
    else
      odd |= ((w + kOnes) | w) & kHighs;  // 0x7F and above
    if constexpr (plain == kJson) odd |= zero_byte(w ^ (kOnes * '"'));
    if (odd != 0) break;
  }
  while (i < n && (kPlain.table[p[i]] & plain) != 0) ++i;
  return i;
}

// Appends to the caller's area. `Checked`: the area may be too small, so
// every piece is checked, and the bytes that did not fit are counted.
template <bool Checked>
class Writer {
 public:
  Writer(char* out, uint32_t size) : out_(out), size_(size) {}

  // Room for `n` more bytes, or null (then they are counted only).
  char* room(size_t n) {
    char* p = out_ + at_;
    at_ += n;
    if constexpr (Checked) {
      if (at_ > size_) return nullptr;
    }
    return p;
  }
  void put(const void* s, size_t n) {
    if (char* p = room(n)) std::memcpy(p, s, n);
  }
  template <size_t N>
  void lit(const char (&s)[N]) {
    put(s, N - 1);
  }
  void ch(char c) {
    if (char* p = room(1)) *p = c;
  }
  void dec(uint64_t v, unsigned width = 0) {
    char digits[24];
    const size_t n = size_t(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
    for (size_t i = n; i < width; ++i) ch('0');
    put(digits, n);
  }
  void dec_signed(int64_t v) {
    char digits[24];
    put(digits, size_t(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
  }
  void hex_number(uint64_t v, int digits) {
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
    if (d == nullptr) return;
    for (size_t i = 0; i < n; ++i) {
      d[2 * i] = kHexDigits[p[i] >> 4];
      d[2 * i + 1] = kHexDigits[p[i] & 15];
    }
  }
  // A text on one line: CR, LF, TAB and backslash as \r \n \t \\, other
  // control bytes as \xHH, and with `high` bytes 0x80-0xFF as \xHH too.
  void escaped(const uint8_t* s, size_t n, bool high) {
    for (size_t i = 0; i < n; ++i) {
      const size_t run = high ? plain_run<kTerminal>(s + i, n - i) : plain_run<kLine>(s + i, n - i);
      put(s + i, run);
      i += run;
      if (i < n) escape(s[i], false);
    }
  }
  // A JSON string literal, quotes included; each byte of 0x80 and above is
  // the code point of the same number.
  void json(const uint8_t* s, size_t n) {
    ch('"');
    for (size_t i = 0; i < n; ++i) {
      const size_t run = plain_run<kJson>(s + i, n - i);
      put(s + i, run);
      i += run;
      if (i < n) escape(s[i], true);
    }
    ch('"');
  }

  uint64_t length() const { return at_; }

 private:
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

bool shown(const portlog_entry& e, When when, const portlog_value& v) {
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
void text_value(Writer<C>& w, const portlog_field& f, uint16_t form, const portlog_value& v,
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

template <bool C>
void render_text(Writer<C>& w, const portlog_entry& e, const Layout& l,
                 const portlog_render_options& o) {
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
  for (uint32_t i = 0; i < l.piece_count; ++i) {
    const Piece& p = l.pieces[i];
    portlog_value v = {};
    if (p.row >= 0) value_of(e, l.rows[p.row], o.flags, v);
    if (!shown(e, p.when, v)) continue;
    w.put(p.before, std::strlen(p.before));
    if (p.row >= 0) {
      const portlog_field& f = l.rows[p.row].field;
      text_value(w, f, p.form != 0 ? p.form : f.text_form, v, high);
    }
  }
  if (color != nullptr) w.lit("\x1b[0m");
  w.ch('\n');
}

template <bool C>
void json_value(Writer<C>& w, const portlog_field& f, const portlog_value& v) {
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
      const char* name = portlog_name(f.names, int32_t(v.number));
      w.ch('"');
      if (name != nullptr) w.put(name, std::strlen(name));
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

template <bool C>
void render_json(Writer<C>& w, const portlog_entry& e, const Layout& l,
                 const portlog_render_options& o) {
  w.ch('{');
  for (uint32_t i = 0; i < l.fields; ++i) {
    const portlog_field& f = l.rows[i].field;
    if (i > 0) w.ch(',');
    w.ch('"');
    w.put(f.name, std::strlen(f.name));
    w.lit("\":");
    portlog_value v;
    value_of(e, l.rows[i], o.flags, v);
    json_value(w, f, v);
    if (i == 0 && o.input != nullptr) {
      w.lit(",\"input\":");
      w.json(reinterpret_cast<const uint8_t*>(o.input), o.input_length);
    }
    if (i == 0 && o.clock != PORTLOG_CLOCK_NONE) {
      w.lit(",\"received\":");
      if (o.clock == PORTLOG_CLOCK_UTC) w.ch('"');
      time_text(w, o);
      if (o.clock == PORTLOG_CLOCK_UTC) w.ch('"');
    }
  }
  w.lit("}\n");
}

template <bool C>
[[gnu::noinline]] uint64_t render(const portlog_entry& e, const Layout& l,
                                  const portlog_render_options& o, char* out, uint32_t size) {
  Writer<C> w(out, size);
  if (o.format == PORTLOG_FORMAT_TEXT)
    render_text(w, e, l, o);
  else
    render_json(w, e, l, o);
  return w.length();
}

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
  const Layout* l = layout_of(record->protocol, record->kind);
  if (l == nullptr) return PORTLOG_ERROR_ARGUMENT;
  // An area that takes any rendering of the record is written without a
  // check per piece.
  const uint64_t n = uint64_t(record->length) + o.input_length;
  const uint64_t written = size >= PORTLOG_RENDER_SIZE(n) ? render<false>(*record, *l, o, out, size)
                                                          : render<true>(*record, *l, o, out, size);
  if (written > size) {
    *length = written > UINT32_MAX ? UINT32_MAX : uint32_t(written);
    return PORTLOG_ERROR_SPACE;
  }
  *length = uint32_t(written);
  return PORTLOG_OK;
}
