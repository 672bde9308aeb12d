/*
 * Measures how little work would do to produce a decoder's output, by preparing each entry once
 * and then only copying bytes and converting numbers. The constructor walks a workload, turns each
 * entry into a run of pieces, and compares their rendering with what the library's decoder writes;
 * a mismatch is left in the error text. run() walks the same stream again and renders the stored
 * pieces without parsing a format. Entries are matched to frames by position alone, so the walks
 * must visit the same frames in the same order and pass over the same packets. The frame walk also
 * supplies the bodies for the CRC benchmark.
 */
#include "limits.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "core/bytes.h"
#include "portlog.h"
#include "samples.h"
#include "workloads.h"

namespace portlog::bench {
namespace {

using Piece = DecodeLimit::Piece;
using Op = Piece::Op;

// A trace identifier with this value marks a raw record, which is rendered as a time stamp and
// bytes instead of through a format.
constexpr uint32_t kRawRecordId = PORTLOG_RAW_RECORD_ID;

// An escape followed by flag_code stands for the flag, and one followed by any other byte for the
// escape itself.
struct Framing {
  uint8_t flag, escape, flag_code;
};

Framing framing_of(const std::string& protocol) {
  if (protocol == "soc") return {0xA5, 0xA6, 0x01};
  return {0x7E, 0x7D, uint8_t(protocol == "diag" ? 0x5E : 0x02)};
}

// Calls on_frame(bytes, length) for every frame of a flag-delimited stream,
// unescaped into `frame`: flags found with memchr, the runs between escapes
// copied with memcpy.
template <typename OnFrame>
void for_each_frame(const std::vector<uint8_t>& stream, Framing f, uint8_t* frame,
                    OnFrame&& on_frame) {
  const uint8_t* p = stream.data();
  const uint8_t* const end = p + stream.size();
  for (;;) {
    // Bytes ahead of the first flag are skipped. Flags are taken in pairs, so each frame needs an
    // opening and a closing flag of its own, as in 7E a 7E 7E b 7E.
    const auto* start = static_cast<const uint8_t*>(std::memchr(p, f.flag, size_t(end - p)));
    if (start == nullptr) return;
    const auto* stop =
        static_cast<const uint8_t*>(std::memchr(start + 1, f.flag, size_t(end - start - 1)));
    // A frame without its closing flag at the end of the stream is dropped.
    if (stop == nullptr) return;
    uint32_t w = 0;
    for (const uint8_t* s = start + 1; s < stop;) {
      const auto* esc = static_cast<const uint8_t*>(std::memchr(s, f.escape, size_t(stop - s)));
      const uint8_t* run_end = esc ? esc : stop;
      std::memcpy(frame + w, s, size_t(run_end - s));
      w += uint32_t(run_end - s);
      if (esc == nullptr) break;
      // Two bytes become one: in a soc stream A6 01 gives A5 and A6 02 gives A6. The next run
      // starts behind both.
      frame[w++] = esc[1] == f.flag_code ? f.flag : f.escape;
      s = esc + 2;
    }
    // The same buffer is filled again for the next frame, so a callback that needs the bytes later
    // has to copy them. The buffer must hold the longest unescaped frame.
    on_frame(static_cast<const uint8_t*>(frame), w);
    p = stop + 1;
  }
}

// Calls on_packet(bytes, length + 4) for every host packet where it lies.
template <typename OnPacket>
void for_each_packet(const std::vector<uint8_t>& stream, OnPacket&& on_packet) {
  const uint8_t* p = stream.data();
  const uint8_t* const end = p + stream.size();
  while (p < end) {
    p = static_cast<const uint8_t*>(std::memchr(p, 0xAD, size_t(end - p)));
    if (p == nullptr) return;
    // The length is big-endian and leaves out four bytes: the start byte, the two length bytes and
    // the last byte. 00 10 therefore means a packet of 20 bytes.
    const uint32_t size = ((uint32_t(p[1]) << 8) | p[2]) + 4;
    on_packet(p, size);
    p += size;
  }
}

// How a %s argument lies in the frame: kCounted is a 32-bit length and then the bytes, while the
// other two are text up to a zero byte. kSoc and kDiag differ in the head of a dump, 8 bytes
// against 6.
enum class Strings { kCounted, kSoc, kDiag };

// Makes the pieces of the entries of one stream.
class PieceMaker {
 public:
  explicit PieceMaker(std::vector<Piece>& pieces) : pieces_(pieces) {
    for (const auto& [id, text] : encode::trace_catalogue(1)) catalogue_[id] = text;
  }

  // Only the place in the frame is stored, and rendering copies from there. An empty range makes
  // no piece, so rendering does not spend a step on it.
  void bytes(uint32_t offset, uint32_t length) {
    Piece p{Op::kFrameBytes};
    p.offset = offset;
    p.length = length;
    if (length != 0) pieces_.push_back(p);
  }

  void text(const char* text) {
    Piece p{Op::kText};
    p.text = text;
    p.length = uint32_t(std::strlen(text));
    pieces_.push_back(p);
  }

  // A width of 0 means no padding: integer(5, 2, true) renders "05" and integer(5) renders "5".
  void integer(uint64_t value, uint8_t width = 0, bool zero_pad = false) {
    Piece p{Op::kInteger};
    p.value = value;
    p.width = width;
    p.zero_pad = zero_pad;
    pieces_.push_back(p);
  }

  // offset and length describe the record's data. The time is not stored, as put_stamp reads the
  // clock on each rendering.
  void stamp(uint32_t offset, uint32_t length) {
    Piece p{Op::kStamp};
    p.offset = offset;
    p.length = length;
    pieces_.push_back(p);
  }

  // The catalogue text of a trace identifier, or null.
  const std::string* trace_text(uint32_t id) const {
    const auto it = catalogue_.find(id);
    return it == catalogue_.end() ? nullptr : &it->second;
  }

  // The pieces of `format` over the arguments at `args` in the frame. The
  // text lies in the frame at `text_at`, or at `catalogue` when that is set.
  // False for a conversion the workloads do not use, or one that does not
  // fit the frame.
  bool format(std::string_view format, const char* catalogue, uint32_t text_at,
              const uint8_t* frame, uint32_t frame_len, uint32_t args, Strings strings) {
    // Reads args by reference, so it tests against the current position each time.
    const auto fits = [&](uint32_t n) { return args + n <= frame_len; };
    // Makes a piece of the text between two conversions. For "rssi=%d dBm" lying at 12, the pieces
    // are 5 bytes at 12 and 4 bytes at 19, with the number between them.
    const auto literal = [&](size_t from, size_t to) {
      if (to == from) return;
      Piece p{catalogue ? Op::kText : Op::kFrameBytes};
      p.text = catalogue ? catalogue + from : nullptr;
      p.offset = text_at + uint32_t(from);
      p.length = uint32_t(to - from);
      pieces_.push_back(p);
    };
    size_t pos = 0;
    while (pos < format.size()) {
      const size_t pct = format.find('%', pos);
      if (pct == std::string_view::npos) {
        literal(pos, format.size());
        break;
      }
      literal(pos, pct);
      size_t i = pct + 1;
      Piece p{Op::kInteger};
      if (i < format.size() && format[i] == '0') {
        p.zero_pad = true;
        ++i;
      }
      // The zero before has been taken already, so "%08x" arrives here with "8" and gets width 8
      // with zero padding.
      for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
        p.width = uint8_t(p.width * 10 + (format[i] - '0'));
      // -1 means that no precision was written, which differs from "%.f", where the precision is
      // 0.
      int precision = -1;
      if (i < format.size() && format[i] == '.')
        for (precision = 0, ++i; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
          precision = precision * 10 + (format[i] - '0');
      int longs = 0;
      for (; i < format.size() && format[i] == 'l'; ++i) ++longs;
      // Looked for behind the width and precision, so both "%*s" and "%.*s" are recognised; in the
      // second, the point has been read by then as precision 0.
      const bool star = i < format.size() && format[i] == '*';
      if (star) ++i;
      if (i >= format.size()) return false;
      const char letter = format[i];
      pos = i + 1;
      // Each case reads its argument at args and moves args past it, so the conversions have to be
      // taken in the order of the format. Any other letter, and "%%" as well, reaches the default
      // and makes the whole format fail.
      switch (letter) {
        case 'd':
        case 'u':
          p.is_signed = letter == 'd';
          if (longs == 2) {
            if (!fits(8)) return false;
            p.value = load_le64(frame + args);
            args += 8;
          } else {
            if (!fits(4)) return false;
            const uint32_t v = load_le32(frame + args);
            // A signed value is widened with its sign, since it is later printed as 64 bits: FF FF
            // FF B9, read as 0xFFFFFFB9, becomes -71 and not 4294967225.
            p.value = p.is_signed ? uint64_t(int64_t(int32_t(v))) : v;
            args += 4;
          }
          break;
        case 'x':
        case 'X':
          if (!fits(4)) return false;
          p.base = 16;
          p.upper = letter == 'X';
          p.value = load_le32(frame + args);
          args += 4;
          break;
        case 'f':
        case 'g':
          if (!fits(8)) return false;
          p.op = Op::kFloat;
          p.style = letter == 'f' ? std::chars_format::fixed : std::chars_format::general;
          // Six digits is what printf uses when no precision is given.
          p.precision = precision < 0 ? 6 : precision;
          std::memcpy(&p.real, frame + args, 8);
          args += 8;
          break;
        case 'c':
          if (!fits(4)) return false;
          p.op = Op::kChar;
          // The argument fills four bytes, of which only the first, the low one, is the character.
          p.value = frame[args];
          args += 4;
          break;
        case 's':
          // A text of 9 bytes moves args by 4 + 12 = 16, as the bytes are padded to a multiple of
          // 4. bytes() has stored the piece already, so continue passes over the push at the end
          // and p is discarded.
          if (strings == Strings::kCounted) {
            if (!fits(4)) return false;
            const uint32_t n = load_le32(frame + args);
            bytes(args + 4, n);
            args += 4 + uint32_t(round_up4(n));
            continue;
          }
          if (star) {
            const uint32_t head = strings == Strings::kSoc ? 8 : 6;
            if (!fits(head)) return false;
            p.op = Op::kDump;
            p.value = load_le32(frame + args);
            // For soc only the low 16 bits of the second word are the count; for diag the count is
            // a 16-bit field of its own.
            p.count = strings == Strings::kSoc ? load_le32(frame + args + 4) & 0xFFFF
                                               : load_le16(frame + args + 4);
            p.offset = args + head;
            // count is the number printed in the dump's heading, and length is how many of those
            // bytes the frame really holds.
            p.length = std::min(p.count, frame_len - p.offset);
            // Head and data are padded together: 5 bytes take 12 for diag (6 + 5 = 11) and 16 for
            // soc (8 + 5 = 13).
            args += uint32_t(round_up4(head + p.count));
            break;
          } else {
            const void* nul = std::memchr(frame + args, 0, frame_len - args);
            if (nul == nullptr) return false;
            const uint32_t at = uint32_t(static_cast<const uint8_t*>(nul) - frame);
            bytes(args, at - args);
            // Steps to the next multiple of 4 after the zero byte: a zero at 25 gives 28, and so
            // does one at 24.
            args = (at & ~3u) + 4;  // the block starts at a multiple of 4
            continue;
          }
        default:
          return false;
      }
      pieces_.push_back(p);
    }
    return true;
  }

 private:
  std::vector<Piece>& pieces_;
  std::map<uint32_t, std::string> catalogue_;
};

}  // namespace

// Works in two stages: first the pieces of all entries are made from the stream, then the library
// decodes the same stream and each of its entries is compared with the rendered pieces. Callers
// have to look at error() before they use run().
DecodeLimit::DecodeLimit(const std::string& protocol)
    : protocol_(protocol), host_(protocol == "host") {
  const std::vector<uint8_t>& stream = workload(protocol);
  PieceMaker make(pieces_);
  static uint8_t frame_area[1 << 16];
  bool ok = true;
  // Records one entry as the range of pieces that add() appends. Once an add() has failed, ok
  // stays false and later ones are not called; the error is reported after the walk.
  // result_is_length tells which of the decoder's two numbers gives the length of the output.
  const auto entry = [&](bool result_is_length, auto&& add) {
    const uint32_t first = uint32_t(pieces_.size());
    ok = ok && add();
    entries_.push_back({first, uint32_t(pieces_.size()), result_is_length});
  };

  if (host_) {
    for_each_packet(stream, [&](const uint8_t* p, uint32_t size) {
      const uint32_t length = size - 4;
      switch (p[3]) {
        case 0x96:  // a check pass: consumed on the way to the next packet
          return;
        case 0xFD:
          entry(false, [&] {
            const uint32_t n = load_le16(p + 5);
            // The data starts at 7, behind four of the bytes that length counts, so at most length
            // - 4 can be there: with length 20 and a stated size of 30, 16 bytes are taken.
            if (n != 0 && length > 4) make.bytes(7, std::min(n, length - 4));
            return true;
          });
          return;
        case 0xFE:
          entry(false, [&] {
            make.bytes(5, length - 2);
            return true;
          });
          return;
        case 0xFF:
          // An entry without pieces that renders to zero bytes. It is still stored, so that later
          // entries keep their positions.
          entry(false, [] { return true; });
          return;
        case 0xA2:
          entry(true, [&] {
            // The date holds year, month and day in 16, 8 and 8 bits, so 0x07E80305 is 2024-03-05.
            // The time is in milliseconds since midnight: 45296789 gives 12:34:56.789.
            const uint32_t date = load_le32(p + 4), ms = load_le32(p + 8);
            make.text("DateTime: ");
            make.integer(date >> 16, 4, true);
            make.text("-");
            make.integer((date >> 8) & 0xFF, 2, true);
            make.text("-");
            make.integer(date & 0xFF, 2, true);
            make.text(" ");
            make.integer(ms / 3600000, 2, true);
            make.text(":");
            make.integer((ms / 60000) % 60, 2, true);
            make.text(":");
            make.integer((ms / 1000) % 60, 2, true);
            make.text(".");
            make.integer(ms % 1000, 3, true);
            return true;
          });
          return;
        default:
          entry(true, [&] {
            const uint32_t source = load_le32(p + 8);
            // With the top bit clear, the format itself lies in the packet at 12. With it set, the
            // word at 12 is an identifier to be looked up in the catalogue.
            if ((source & 0x80000000u) == 0) {
              const auto* text = reinterpret_cast<const char*>(p + 12);
              // The text is followed by a zero byte and padded to a multiple of 4. With 5
              // characters from 12, the zero is at 17 and the arguments start at (12 + 5 + 4) & ~3
              // = 20.
              const uint32_t nul = uint32_t(strnlen(text, size - 12));
              return make.format(std::string_view(text, nul), nullptr, 12, p, size,
                                 (12 + nul + 4) & ~3u, Strings::kDiag);
            }
            const uint32_t id = load_le32(p + 12);
            if (id == kRawRecordId) {
              make.stamp(22, load_le16(p + 20));
              return true;
            }
            const std::string* text = make.trace_text(id);
            // An unknown identifier gives null and so fails the entry. The literals come from the
            // catalogue, and the frame supplies only the arguments, from 16 on.
            return text && make.format(*text, text->c_str(), 0, p, size, 16, Strings::kDiag);
          });
          return;
      }
    });
  } else {
    const Framing f = framing_of(protocol);
    // Kept for run(), which then need not compare protocol names on every pass.
    flag_ = f.flag;
    escape_ = f.escape;
    flag_code_ = f.flag_code;
    for_each_frame(stream, f, frame_area, [&](const uint8_t* fr, uint32_t m) {
      entry(true, [&] {
        if (protocol == "common") {
          const auto* text = reinterpret_cast<const char*>(fr + 12);
          const uint32_t nul = uint32_t(strnlen(text, m - 12));
          return make.format(std::string_view(text, nul), nullptr, 12, fr, m,
                             12 + uint32_t(round_up4(nul + 1)), Strings::kCounted);
        }
        if (protocol == "soc") {
          // The body ends before the CRC, so neither text nor arguments can reach into it.
          const uint32_t body = m - 2;  // without the CRC
          // A nonzero word at 16 marks an entry of plain bytes: they start at 24, and the length
          // at 12 is cut to what the body holds.
          if (load_le32(fr + 16) != 0) {
            make.bytes(24, std::min(load_le32(fr + 12), body - 24));
            return true;
          }
          const auto* text = reinterpret_cast<const char*>(fr + 24);
          const uint32_t nul = uint32_t(strnlen(text, body - 24));
          const size_t before = pieces_.size();
          if (!make.format(std::string_view(text, nul), nullptr, 24, fr, body,
                           24 + ((nul + 4) & ~3u), Strings::kSoc))
            return false;
          // A text that ends in CR LF: the decoder does not count them.
          if (nul >= 2 && text[nul - 2] == '\r' && text[nul - 1] == '\n') {
            Piece& last = pieces_.back();
            // The line end can only be cut from a literal piece of this entry that reaches exactly
            // to the end of the text; anything else fails. For "ok\r\n" that piece is 4 bytes at
            // 24 and shrinks to 2.
            if (pieces_.size() == before || last.op != Op::kFrameBytes ||
                last.offset + last.length != 24 + nul)
              return false;
            last.length -= 2;
          }
          return true;
        }
        // diag
        const uint32_t source = load_le32(fr + 16);
        // The same three cases as in a host packet, with each field 8 bytes further on: text or
        // identifier at 20, catalogue arguments from 24, and a raw record's length at 28 with its
        // data at 30.
        if ((source & 0x80000000u) == 0) {
          const auto* text = reinterpret_cast<const char*>(fr + 20);
          const uint32_t nul = uint32_t(strnlen(text, m - 20));
          return make.format(std::string_view(text, nul), nullptr, 20, fr, m, (20 + nul + 4) & ~3u,
                             Strings::kDiag);
        }
        const uint32_t id = load_le32(fr + 20);
        if (id == kRawRecordId) {
          make.stamp(30, load_le16(fr + 28));
          return true;
        }
        const std::string* text = make.trace_text(id);
        return text && make.format(*text, text->c_str(), 0, fr, m, 24, Strings::kDiag);
      });
    });
  }
  if (!ok) {
    error_ = protocol + ": an entry uses a conversion the limit does not render";
    return;
  }

  // The check: every entry renders what the library's decoder writes.
  static char mine[PORTLOG_TEXT_CAPACITY];
  size_t index = 0;
  const auto check = [&](int32_t result, const uint8_t* out, uint32_t count13,
                         const uint8_t* frame) {
    // Keeps the first error, as the entries after it would mostly repeat it.
    if (!error_.empty()) return;
    if (index >= entries_.size()) {
      error_ = protocol + ": the library decoded more entries";
      return;
    }
    const Entry& e = entries_[index];
    const uint32_t n = render(e, frame, mine);
    const bool stamp = e.last > e.first && pieces_[e.first].op == Op::kStamp;
    // The first two words of a stamp are seconds and microseconds of the moment of rendering. They
    // differ between the two sides, so the comparison starts behind them.
    const uint32_t skip = stamp ? 8 : 0;  // the time of a StampedRecord
    const uint32_t expected = e.result_is_length ? uint32_t(result) : count13;
    // The lengths are compared first, so memcmp runs only when both sides hold n bytes.
    if (expected != n || std::memcmp(out + skip, mine + skip, n - skip) != 0)
      error_ = protocol + ": entry " + std::to_string(index) + " differs from the library's";
    ++index;
  };
  // The library decodes its own copy; the frames for the limit's rendering
  // come from the same walk as in run().
  std::vector<const uint8_t*> frames;
  // Every frame is unescaped into the same area, so each is copied for the later comparison. Host
  // packets carry no escapes and are used where they lie in the stream.
  std::vector<std::vector<uint8_t>> copies;
  if (host_) {
    for_each_packet(stream, [&](const uint8_t* p, uint32_t) {
      // Check passes make no entry, so leaving them out here keeps frames and entries_ in step.
      if (p[3] != 0x96) frames.push_back(p);
    });
  } else {
    for_each_frame(stream, framing_of(protocol), frame_area,
                   [&](const uint8_t* fr, uint32_t m) { copies.emplace_back(fr, fr + m); });
    for (const auto& c : copies) frames.push_back(c.data());
  }
  // The callback is run per decoded entry, and index, which check advances, picks the frame. The
  // null is not read: with no frame left there is no entry left either, and check returns before
  // rendering.
  decode_stream(protocol, stream, 65536, [&](int32_t result, const uint8_t* out, uint32_t count13) {
    check(result, out, count13, index < frames.size() ? frames[index] : nullptr);
  });
  if (error_.empty() && index != entries_.size())
    error_ = protocol + ": the library decoded fewer entries";
}

namespace {

char* put_integer(char* o, const Piece& p) {
  // Without width or capitals the digits go straight to the output. 24 bytes are enough, as a
  // 64-bit value takes at most 20 decimal characters, sign included.
  if (p.width == 0 && !p.upper) {
    return p.is_signed ? std::to_chars(o, o + 24, int64_t(p.value), p.base).ptr
                       : std::to_chars(o, o + 24, p.value, p.base).ptr;
  }
  char digits[24];
  char* end = p.is_signed ? std::to_chars(digits, digits + 24, int64_t(p.value), p.base).ptr
                          : std::to_chars(digits, digits + 24, p.value, p.base).ptr;
  // to_chars writes hexadecimal letters in lower case, so %X needs this extra step.
  if (p.upper)
    for (char* c = digits; c < end; ++c)
      if (*c >= 'a') *c = char(*c - 'a' + 'A');
  const uint32_t n = uint32_t(end - digits);
  // Pads on the left up to the width, so 0xBEEF with width 8 and zeros becomes 0000beef. A number
  // longer than the width is not cut.
  if (p.width > n) {
    std::memset(o, p.zero_pad ? '0' : ' ', p.width - n);
    o += p.width - n;
  }
  std::memcpy(o, digits, n);
  return o + n;
}

// Every byte value as two capital digits and a space, so a dump copies three bytes per data byte
// and converts nothing. The fourth byte of a cell is not copied.
struct HexCells {
  char cell[256][4];
  HexCells() {
    static const char kHex[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      cell[b][0] = kHex[b >> 4];
      cell[b][1] = kHex[b & 15];
      cell[b][2] = ' ';
    }
  }
};
const HexCells kCells;

// For the value 0x20001000, a count of 2 and the bytes 0A FF it writes "dump (0x20001000/2) 0A FF
// ", with the last space kept. The address is in lower case, unlike the data.
char* put_dump(char* o, const Piece& p, const uint8_t* frame) {
  static const char kHex[] = "0123456789abcdef";
  std::memcpy(o, "dump (0x", 8);
  o += 8;
  // Takes four bits at a time from the top, so the address has eight digits, leading zeros
  // included.
  for (int k = 0; k < 8; ++k) o[k] = kHex[(p.value >> (28 - 4 * k)) & 15];
  o += 8;
  *o++ = '/';
  o = std::to_chars(o, o + 10, p.count).ptr;
  std::memcpy(o, ") ", 2);
  o += 2;
  const uint8_t* data = frame + p.offset;
  for (uint32_t i = 0; i < p.length; ++i, o += 3) std::memcpy(o, kCells.cell[data[i]], 3);
  return o;
}

char* put_stamp(char* o, const Piece& p, const uint8_t* frame) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Sixteen bytes in front of the data: seconds, microseconds and the data's length twice.
  const uint32_t head[4] = {uint32_t(ts.tv_sec), uint32_t(ts.tv_nsec / 1000), p.length, p.length};
  std::memcpy(o, head, sizeof head);
  std::memcpy(o + sizeof head, frame + p.offset, p.length);
  return o + sizeof head + p.length;
}

}  // namespace

// Writes the pieces one behind another and returns the number of bytes, without a closing zero.
// frame has to be the frame this entry was made from, as the offsets mean nothing in another, and
// out needs room for the whole entry.
uint32_t DecodeLimit::render(const Entry& e, const uint8_t* frame, char* out) const {
  char* o = out;
  for (uint32_t k = e.first; k < e.last; ++k) {
    const Piece& p = pieces_[k];
    switch (p.op) {
      case Op::kFrameBytes:
        std::memcpy(o, frame + p.offset, p.length);
        o += p.length;
        break;
      case Op::kText:
        std::memcpy(o, p.text, p.length);
        o += p.length;
        break;
      case Op::kInteger:
        o = put_integer(o, p);
        break;
      case Op::kFloat:
        // 512 bytes are enough for a double with six decimals, which takes at most 317: a sign,
        // 309 digits, the point and the decimals.
        o = std::to_chars(o, o + 512, p.real, p.style, p.precision).ptr;
        break;
      case Op::kChar:
        *o++ = char(p.value);
        break;
      case Op::kDump:
        o = put_dump(o, p, frame);
        break;
      case Op::kStamp:
        o = put_stamp(o, p, frame);
        break;
    }
  }
  return uint32_t(o - out);
}

// One pass of the limit: frames are found and unescaped again, but the formats are not read again.
// The buffers are static, so two threads must not run it together.
uint64_t DecodeLimit::run() const {
  static uint8_t frame[1 << 16];
  static char out[PORTLOG_TEXT_CAPACITY];
  const std::vector<uint8_t>& stream = workload(protocol_);
  uint64_t total = 0;
  size_t e = 0;
  if (host_) {
    for_each_packet(stream, [&](const uint8_t* p, uint32_t) {
      // e moves on only for packets that made an entry, the same rule by which the constructor
      // stored them.
      if (p[3] != 0x96) total += render(entries_[e++], p, out);
    });
  } else {
    for_each_frame(stream, {flag_, escape_, flag_code_}, frame,
                   [&](const uint8_t* fr, uint32_t) { total += render(entries_[e++], fr, out); });
  }
  // The sum of rendered bytes gives the caller a result that depends on every entry.
  return total;
}

const std::vector<std::vector<uint8_t>>& soc_crc_blocks() {
  static const std::vector<std::vector<uint8_t>> blocks = [] {
    std::vector<std::vector<uint8_t>> b;
    // Needed only while the list is built: each body is copied out without its last two bytes, the
    // CRC, as the checksum is computed over what precedes it.
    static uint8_t frame[1 << 16];
    for_each_frame(workload("soc"), framing_of("soc"), frame,
                   [&](const uint8_t* f, uint32_t m) { b.emplace_back(f, f + m - 2); });
    return b;
  }();
  return blocks;
}

}  // namespace portlog::bench
