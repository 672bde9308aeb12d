/*
 * Turns a seed into a stream of plausible log entries. Each sample function draws an entry's shape
 * and values from one generator, lays the values out for its protocol, frames them, perhaps
 * damages the result and appends it. Every draw moves the generator on, so adding, removing or
 * reordering one changes all that follows for that seed. The host and diag samples rebuild the
 * trace catalogue from its own seed, so they agree with trace_catalogue without sharing any state.
 */
#include "samples.h"

#include <random>
#include <string>

namespace portlog::encode {
namespace {

// The catalogue gives this identifier an empty shape; its arguments come from raw_record_args
// instead.
constexpr uint32_t kRawRecordId = 0x10005236;

// Mix::word draws an index below 16, so the list and that number must change together; the two
// lists below are indexed the same way with 8.
const char* const kWords[] = {"boot", "radio",  "sim",  "gps",   "uart",  "ready", "attach", "idle",
                              "rrc",  "paging", "cell", "timer", "flash", "sleep", "wake",   "tx"};
// Padded with spaces to the four characters a source word holds.
const char* const kSources[] = {"MAIN", "RRC ", "NAS ", "PHY ", "APP ", "DRV ", "MAC ", "GPS "};
// Lengths vary up to the limit: the last name fills all eight places of the name word.
const char* const kSocNames[] = {"main", "rrc", "nas", "phy", "app", "modem", "audio", "ABCDEFGH"};

// Reduces raw generator output with plain arithmetic. The standard fixes the output of mt19937_64
// but not that of its distributions, so a seed gives the same draws with any standard library.
class Mix {
 public:
  explicit Mix(uint64_t seed) : rng_(seed) {}
  // Gives 0 to n - 1; n must not be 0. It uses up a draw even when n is 1.
  uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
  uint32_t u32() { return uint32_t(rng_()); }
  uint64_t u64() { return rng_(); }
  bool one_in(uint32_t n) { return below(n) == 0; }
  const char* word() { return kWords[below(16)]; }
  // The length is drawn first, from 0 to max_len inclusive, and joined words are cut to it, so a
  // text may end inside a word: at length 6, "boot radio" becomes "boot r".
  std::string text(uint32_t max_len) {
    std::string s;
    const uint32_t len = below(max_len + 1);
    while (s.size() < len) s += std::string(s.empty() ? "" : " ") + word();
    return s.substr(0, len);
  }
  // Both limits are included. Bytes take any value, so flags, escapes and zeros turn up in the
  // data.
  std::string bytes(uint32_t min_len, uint32_t max_len) {
    std::string s(min_len + below(max_len - min_len + 1), '\0');
    for (char& c : s) c = char(below(256));
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// One conversion of a log entry and its value.
enum class Kind { kInt, kUint, kHex, kWide, kFloat, kString, kChar, kDump };

// The kind decides which fields count: real for kFloat, bytes for kString, both bits and bytes for
// kDump, and bits alone for the rest.
struct Arg {
  Kind kind;
  uint64_t bits = 0;
  double real = 0;
  std::string bytes;
};

// A log entry as the device's printf call made it: format text and values.
struct LogEntry {
  std::string format;
  std::vector<Arg> args;
};

// Takes no draw, one or two, depending on the kind.
const char* conversion(Kind kind, Mix& mix) {
  switch (kind) {
    case Kind::kInt:
      return mix.one_in(2) ? "%d" : "%5d";
    case Kind::kUint:
      return "%u";
    case Kind::kHex:
      return mix.one_in(2) ? "0x%08x" : "%X";
    case Kind::kWide:
      return mix.one_in(2) ? "%llu" : "%lld";
    case Kind::kFloat:
      // The second draw splits the remaining two thirds, so the three forms are equally likely.
      return mix.one_in(3) ? "%f" : mix.one_in(2) ? "%.2f" : "%g";
    case Kind::kString:
      return "%s";
    case Kind::kChar:
      return "'%c'";
    case Kind::kDump:
      return "%*s";
  }
  return "";
}

// A format of one to four conversions, with words around them.
LogEntry entry_shape(Mix& mix, bool dumps) {
  LogEntry e;
  e.format = mix.word();
  const uint32_t n = 1 + mix.below(4);
  for (uint32_t i = 0; i < n; ++i) {
    // Relies on kDump being the last of the eight kinds: a draw below 7 leaves it out.
    Kind kind = Kind(mix.below(dumps ? 8 : 7));
    const char* spec = conversion(kind, mix);
    const char* word = mix.word();
    e.format += std::string(" ") + word + "=" + spec;
    // Only the kind is stored. Values come later from fill_values, so one catalogue shape can
    // serve many entries.
    Arg a;
    a.kind = kind;
    e.args.push_back(a);
  }
  if (mix.one_in(8)) e.format += "\r\n";
  return e;
}

// Fresh values for an entry's conversions.
void fill_values(LogEntry& e, Mix& mix) {
  for (Arg& a : e.args) {
    switch (a.kind) {
      case Kind::kInt:
        // Gives -100000 to 99999 as a 32-bit pattern; a draw of 0 is stored as 0xFFFE7960.
        a.bits = uint32_t(int32_t(mix.below(200000)) - 100000);
        break;
      case Kind::kUint:
      case Kind::kHex:
        a.bits = mix.u32();
        break;
      case Kind::kWide:
        // Shifting by 0 to 63 bits spreads the values over all magnitudes; unshifted draws would
        // nearly all be huge.
        a.bits = mix.u64() >> mix.below(64);
        break;
      case Kind::kFloat: {
        // Separate statements fix the order of the two draws, which operands of one expression
        // would leave open. The divisor starts at 1, so it is never zero.
        const uint32_t numerator = mix.below(2000000);
        const uint32_t denominator = 1 + mix.below(1000);
        a.real = (double(numerator) - 1000000.0) / double(denominator);
      } break;
      case Kind::kString:
        a.bytes = mix.text(40);
        break;
      case Kind::kChar:
        a.bits = 'A' + mix.below(26);
        break;
      case Kind::kDump:
        a.bits = mix.u32();
        a.bytes = mix.bytes(4, 64);
        break;
    }
  }
}

enum class Layout { kCommon, kSoc, kDiag };

// Writes values in the order of their conversions, which is how a reader matches them up. The
// layouts differ only in strings and dumps.
ByteVec arg_block(const LogEntry& e, Layout layout) {
  ArgBlock b;
  for (const Arg& a : e.args) {
    switch (a.kind) {
      case Kind::kWide:
        b.u64(a.bits);
        break;
      case Kind::kFloat:
        b.f64(a.real);
        break;
      case Kind::kString:
        if (layout == Layout::kCommon)
          b.counted(a.bytes);
        else
          b.text(a.bytes);
        break;
      // The common layout has no dump form of its own; common_sample asks entry_shape for none.
      case Kind::kDump:
        if (layout == Layout::kSoc)
          b.soc_star(uint32_t(a.bits), a.bytes);
        else
          b.diag_star(uint32_t(a.bits), a.bytes);
        break;
      // Integers and characters take 32 bits each.
      default:
        b.u32(uint32_t(a.bits));
        break;
    }
  }
  return b.bytes();
}

struct CatalogueItem {
  uint32_t id;
  LogEntry shape;
};

// The same seed gives the same items each time. The constant keeps these draws apart from those of
// a sample run on an equal seed.
std::vector<CatalogueItem> catalogue(uint64_t seed) {
  Mix mix(seed ^ 0x7ACE7ACE);
  std::vector<CatalogueItem> items;
  uint32_t id = 0x00010000;
  bool raw_placed = false;
  for (int i = 0; i < 48; ++i) {
    // Identifiers on both sides of 0x80000000: the table orders them unsigned.
    id += i == 24 ? 0x80000000u : 1 + mix.below(0x40);
    // Puts the raw record at its sorted place. The first 24 identifiers stay at or below 0x10600
    // and the next jumps past 0x80000000, so it lands between them, giving 49 items in all. Steps
    // are at least 1, so no identifier repeats.
    if (!raw_placed && id > kRawRecordId) {
      items.push_back({kRawRecordId, LogEntry{}});
      raw_placed = true;
    }
    items.push_back({id, entry_shape(mix, true)});
  }
  return items;
}

// The argument block of a raw record: a value and up to 60 bytes.
ByteVec raw_record_args(Mix& mix) {
  const std::string data = mix.bytes(0, 60);
  const uint32_t value = mix.u32();
  // The returned copy is made before the temporary block goes away.
  return ArgBlock().diag_star(value, data).bytes();
}

// The level, 0 to 5, is drawn ahead of the name to keep the order of draws fixed.
uint32_t random_source(Mix& mix, bool trace = false) {
  const uint32_t level = mix.below(6);
  return source_word(kSources[mix.below(8)], level, trace);
}

// Cuts a frame short or puts junk in front of it, now and then.
void damage(ByteVec& frame, Mix& mix, bool enabled, std::initializer_list<uint8_t> junk) {
  // Returns before drawing anything, so a clean stream is not the damaged one with the damage
  // taken out: after the first entry their contents differ.
  if (!enabled) return;
  // Halving a frame loses its end flag, or leaves a host packet shorter than its length says.
  if (mix.one_in(30)) frame.resize(frame.size() / 2);
  if (mix.one_in(40)) frame.insert(frame.begin(), junk);
}

void append(ByteVec& out, const ByteVec& part) {
  out.insert(out.end(), part.begin(), part.end());
}

}  // namespace

std::vector<TraceEntry> trace_catalogue(uint64_t seed) {
  std::vector<TraceEntry> out;
  for (const CatalogueItem& item : catalogue(seed)) out.emplace_back(item.id, item.shape.format);
  return out;
}

ByteVec common_sample(const SampleOptions& o) {
  Mix mix(o.seed);
  ByteVec out;
  for (uint32_t i = 0; i < o.entries; ++i) {
    LogEntry e = entry_shape(mix, false);
    fill_values(e, mix);
    const uint32_t source = random_source(mix);
    // Leads always rise: entry 3 gets 3000 to 3999, entry 4 starts at 4000.
    const uint64_t lead = uint64_t(i) * 1000 + mix.below(1000);
    ByteVec frame = common_frame(lead, source, e.format, arg_block(e, Layout::kCommon));
    damage(frame, mix, o.damage, {0x11, 0x22, 0x33});
    append(out, frame);
  }
  return out;
}

ByteVec soc_sample(const SampleOptions& o) {
  Mix mix(o.seed);
  ByteVec out;
  for (uint32_t i = 0; i < o.entries; ++i) {
    ByteVec frame;
    // About one frame in five carries data; the others are log lines.
    if (mix.one_in(5)) {
      const std::string payload = mix.bytes(16, 200);
      const uint32_t value8 = mix.u32();
      // From 1 to 3, since kind 0 would mark a log line.
      const uint32_t kind = 1 + mix.below(3);
      frame = soc_data(kind, value8, ByteVec(payload.begin(), payload.end()), uint64_t(i) << 16);
    } else {
      LogEntry e = entry_shape(mix, true);
      fill_values(e, mix);
      SocHeader h;
      h.value0 = uint64_t(i) << 16;
      const uint8_t value = uint8_t(mix.below(256));
      h.word8 = soc_name_word(kSocNames[mix.below(8)], value);
      h.value20 = uint16_t(i);
      h.value22 = uint8_t(mix.below(4));
      h.value23 = uint8_t(mix.below(8));
      frame = soc_frame(h, soc_line_payload(e.format, arg_block(e, Layout::kSoc)));
    }
    // Works on the framed bytes and leaves the CRC as it was. The flip can also hit an escape
    // pair, turning A6 01 into A6 00.
    if (o.damage && mix.one_in(40)) frame[frame.size() / 2] ^= 0x01;  // a CRC mismatch, mostly
    damage(frame, mix, o.damage, {0x5A, 0x5A});
    append(out, frame);
  }
  return out;
}

ByteVec host_sample(const SampleOptions& o) {
  Mix mix(o.seed);
  const std::vector<CatalogueItem> items = catalogue(o.catalogue_seed);
  ByteVec out;
  for (uint32_t i = 0; i < o.entries; ++i) {
    ByteVec packet;
    // Out of 20: 4 entries by identifier, 11 with inline text, and one each for the three events,
    // the time packet and the empty packet.
    const uint32_t pick = mix.below(20);
    if (pick < 4) {
      // A fifth of the entries name their text by identifier.
      const CatalogueItem& item = items[mix.below(uint32_t(items.size()))];
      // A copy, so the catalogue's shape stays without values.
      LogEntry e = item.shape;
      fill_values(e, mix);
      const ByteVec args =
          item.id == kRawRecordId ? raw_record_args(mix) : arg_block(e, Layout::kDiag);
      const uint32_t source = random_source(mix);
      const uint16_t value6 = uint16_t(mix.below(4));
      packet = host_trace_id(uint16_t(i), value6, source, item.id, args);
    } else if (pick < 15) {
      LogEntry e = entry_shape(mix, true);
      fill_values(e, mix);
      const uint8_t flow = mix.one_in(2) ? 0x70 : 0x98;
      const uint32_t source = random_source(mix);
      const uint16_t value6 = uint16_t(mix.below(4));
      packet =
          host_trace_text(uint16_t(i), value6, source, e.format, arg_block(e, Layout::kDiag), flow);
    } else if (pick == 15) {
      const std::string payload = mix.bytes(0, 120);
      ByteVec content = {uint8_t(mix.below(256))};
      // The payload's own length comes before it; host_event then adds the check byte after the
      // payload.
      append_le16(content, uint16_t(payload.size()));
      content.insert(content.end(), payload.begin(), payload.end());
      packet = host_event(0xFD, content);
    } else if (pick == 16) {
      ByteVec content = {uint8_t(mix.below(256))};
      append_le32(content, mix.u32());
      // Drawn from 1 to 255, so this byte is never 0.
      content.push_back(uint8_t(1 + mix.below(255)));
      packet = host_event(0xFE, content);
    } else if (pick == 17) {
      ByteVec content = {0};
      append_le32(content, mix.u32());
      packet = host_event(0xFF, content);
    } else if (pick == 18) {
      // 86400000 is the number of milliseconds in a day. Days stop at 28, so each date exists in
      // every month.
      const uint32_t ms = mix.below(86400000);
      const uint16_t year = uint16_t(2020 + mix.below(8));
      const uint8_t month = uint8_t(1 + mix.below(12));
      const uint8_t day = uint8_t(1 + mix.below(28));
      packet = host_time(day, month, year, ms);
    } else {
      packet = host_packet(0x96, {});
    }
    // Even the empty packet has its 4-byte head, so back() is valid; there the flip hits the flow
    // id and turns 96 into D6.
    if (o.damage && mix.one_in(50)) packet.back() ^= 0x40;  // an event's check byte, or a value
    if (o.damage && mix.one_in(60)) packet = host_packet(0x55, {});
    damage(packet, mix, o.damage, {0x01, 0x02, 0x03});
    append(out, packet);
  }
  return out;
}

ByteVec diag_sample(const SampleOptions& o) {
  Mix mix(o.seed);
  // Whoever decodes this needs the table of the same catalogue seed, or the identifiers name other
  // texts.
  const std::vector<CatalogueItem> items = catalogue(o.catalogue_seed);
  ByteVec out;
  for (uint32_t i = 0; i < o.entries; ++i) {
    DiagHeader h;
    h.word0 = i;
    h.word12 = mix.u32();
    h.source = random_source(mix);
    ByteVec frame;
    if (mix.one_in(5)) {
      const CatalogueItem& item = items[mix.below(uint32_t(items.size()))];
      LogEntry e = item.shape;
      fill_values(e, mix);
      const ByteVec args =
          item.id == kRawRecordId ? raw_record_args(mix) : arg_block(e, Layout::kDiag);
      frame = diag_trace_frame(h, item.id, args);
    } else {
      LogEntry e = entry_shape(mix, true);
      fill_values(e, mix);
      frame = diag_text_frame(h, e.format, arg_block(e, Layout::kDiag));
    }
    // Index 5 is the length's low byte, after the flag and four bytes of word0. An escape in word0
    // shifts it: for i = 126 the 7E takes two bytes and index 5 is still word0.
    if (o.damage && mix.one_in(50)) frame[5] ^= 0x10;  // the length field, mostly
    damage(frame, mix, o.damage, {0x44, 0x55});
    append(out, frame);
  }
  return out;
}

// Appends whole rounds of 2000 entries until the size is reached, so the result usually runs past
// bytes; a size of 0 gives an empty stream. An unknown protocol also gives an empty one, and the
// break is needed there because out would never grow.
ByteVec workload(const std::string& protocol, uint64_t seed, size_t bytes) {
  ByteVec out;
  for (uint64_t round = 0; out.size() < bytes; ++round) {
    SampleOptions o;
    o.seed = seed + round;
    o.entries = 2000;
    o.damage = false;
    // Stays the same while the entry seed changes by round, so one trace table covers the whole
    // stream.
    o.catalogue_seed = seed;
    if (protocol == "common")
      append(out, common_sample(o));
    else if (protocol == "soc")
      append(out, soc_sample(o));
    else if (protocol == "host")
      append(out, host_sample(o));
    else if (protocol == "diag")
      append(out, diag_sample(o));
    else
      break;
  }
  return out;
}

}  // namespace portlog::encode
