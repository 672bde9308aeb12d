#include "pcapng.h"

#include <cstring>

namespace portlog::cli::pcapng {
namespace {

constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kObsoletePacket = 2;
// The largest block read: a catalogue of a few million entries fits.
constexpr size_t kMaxBlock = 1u << 30;
// Blocks are read into memory this much at a time, so that a length that
// claims more than the file holds costs no more than what is there.
constexpr size_t kReadStep = 1u << 16;

// Option codes.
constexpr uint16_t kEndOfOptions = 0, kComment = 1;
constexpr uint16_t kUserApplication = 4;                                           // section header
constexpr uint16_t kIfName = 2, kIfDescription = 3, kIfSpeed = 8, kIfTsresol = 9;  // interface
constexpr uint16_t kIsbStart = 2, kIsbEnd = 3, kIsbReceived = 4;                   // statistics

// portlog's records.
constexpr char kLocalMagic[8] = {'p', 'o', 'r', 't', 'l', 'o', 'g', '\0'};
enum LocalKind : uint32_t {
  kSession = 1,
  kCatalogue = 2,
  kEvent = 3,
  kStamps = 4,
  kSplit = 5,
  kName = 6,
};

// The link types of the four protocols, by PORTLOG_PROTOCOL_* - 1: four of
// the private-use types 147-162, without 149, which Wireshark reads as
// Apple's PKTAP.
constexpr uint16_t kLinkTypes[4] = {147, 148, 150, 151};

size_t padding(size_t n) {
  return (4 - n % 4) % 4;
}

void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}

// One block in the making at the end of `out`: its type and a length filled
// in by finish(), with the trailing length.
class BlockWriter {
 public:
  BlockWriter(std::string& out, uint32_t type) : out_(out), start_(out.size()) {
    u32(type);
    u32(0);
  }
  BlockWriter& u16(uint16_t v) { return put(v, 2); }
  BlockWriter& u32(uint32_t v) { return put(v, 4); }
  BlockWriter& u64(uint64_t v) { return put(v, 8); }
  // Bytes, then zeros to a 32-bit boundary.
  BlockWriter& bytes(const void* p, size_t n) {
    out_.append(static_cast<const char*>(p), n);
    out_.append(padding(n), '\0');
    return *this;
  }
  // A length of 32 bits and the bytes (portlog's records).
  BlockWriter& counted(std::string_view s) {
    u32(uint32_t(s.size()));
    return bytes(s.data(), s.size());
  }
  BlockWriter& option(uint16_t code, const void* p, size_t n) {
    u16(code).u16(uint16_t(n));
    options_ = true;
    return bytes(p, n);
  }
  BlockWriter& option_u64(uint16_t code, uint64_t v) {
    std::string le;
    put_le(le, v, 8);
    return option(code, le.data(), le.size());
  }
  // A string option: at most what an option holds, cut where a UTF-8
  // sequence starts; nothing for an empty one.
  BlockWriter& option_text(uint16_t code, std::string_view s) {
    if (s.empty()) return *this;
    size_t n = s.size() < 0xFFFF ? s.size() : 0xFFFF;
    while (n < s.size() && n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
    return option(code, s.data(), n);
  }
  void finish() {
    if (options_) u16(kEndOfOptions).u16(0);
    const size_t total = out_.size() - start_ + 4;
    u32(uint32_t(total));
    for (int i = 0; i < 4; ++i) out_[start_ + 4 + size_t(i)] = char(uint8_t(total >> (8 * i)));
  }

 private:
  BlockWriter& put(uint64_t v, int bytes) {
    put_le(out_, v, bytes);
    return *this;
  }
  std::string& out_;
  size_t start_;
  bool options_ = false;
};

// A block of portlog's records, its magic and kind written.
BlockWriter local_block(std::string& out, LocalKind kind) {
  BlockWriter b(out, kLocalBlock);
  b.bytes(kLocalMagic, sizeof kLocalMagic).u32(kind);
  return b;
}

uint64_t timestamp(int64_t time_us) {
  return time_us > 0 ? uint64_t(time_us) : 0;
}

// True for bytes that are UTF-8 as the format wants its strings.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
    for (size_t k = 1; k < n; ++k)
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    const uint8_t next = n > 1 ? uint8_t(s[i + 1]) : 0;
    if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) || (c == 0xF0 && next < 0x90) ||
        (c == 0xF4 && next >= 0x90) || c > 0xF4)
      return false;
    i += n;
  }
  return true;
}

}  // namespace

// Bounded reads over one block's bytes, in the block's byte order; a read
// past the end fails and leaves the value 0.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t n, bool big_endian) : p_(p), n_(n), big_(big_endian) {}
  bool u8(uint8_t& v) { return number(v, 1); }
  bool u16(uint16_t& v) { return number(v, 2); }
  bool u32(uint32_t& v) { return number(v, 4); }
  bool u64(uint64_t& v) { return number(v, 8); }
  bool bytes(size_t n, std::string_view& v) {
    v = {};
    if (n > n_ - at_) return false;
    v = {reinterpret_cast<const char*>(p_ + at_), n};
    at_ += n;
    return true;
  }
  // Bytes and their padding to a 32-bit boundary.
  bool padded(size_t n, std::string_view& v) { return bytes(n, v) && skip(padding(n)); }
  // A length of 32 bits, then as many bytes, padded (portlog's records).
  bool counted(std::string_view& v) {
    uint32_t length;
    return u32(length) && padded(length, v);
  }
  bool skip(size_t n) {
    if (n > n_ - at_) return false;
    at_ += n;
    return true;
  }
  size_t left() const { return n_ - at_; }

 private:
  template <typename T>
  bool number(T& v, size_t width) {
    v = 0;
    if (width > n_ - at_) return false;
    uint64_t x = 0;
    for (size_t i = 0; i < width; ++i) {
      const size_t k = big_ ? i : width - 1 - i;
      x = (x << 8) | p_[at_ + k];
    }
    v = T(x);
    at_ += width;
    return true;
  }
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
  bool big_;
};

namespace {

// Walks an option list: each option's code and value, until opt_endofopt or
// the end of the block. An option that runs past the block ends the list.
template <typename Visit>
void options(Cursor& c, Visit visit) {
  uint16_t code, length;
  std::string_view value;
  while (c.left() >= 4 && c.u16(code) && c.u16(length) && code != kEndOfOptions) {
    if (!c.padded(length, value)) return;
    visit(code, value);
  }
}

// An option's value as a number of `width` bytes in the block's byte order;
// false for another length.
bool option_number(std::string_view value, bool big_endian, uint64_t& v) {
  if (value.size() != 8) return false;
  Cursor c(reinterpret_cast<const uint8_t*>(value.data()), value.size(), big_endian);
  return c.u64(v);
}

// A string option's text: up to a NUL, which ends a string.
std::string option_string(std::string_view value) {
  return std::string(value.substr(0, value.find('\0')));
}

// Microseconds of a timestamp in units of if_tsresol `r`.
int64_t microseconds(uint64_t ts, uint8_t r) {
  const unsigned e = r & 0x7Fu;
  uint64_t us;
  if (r & 0x80u) {  // 2^-e seconds
    if (e >= 64) return 0;
    const uint64_t seconds = ts >> e, fraction = ts & ((uint64_t(1) << e) - 1);
    const uint64_t part =
        e <= 44 ? (fraction * 1000000u) >> e : ((fraction >> (e - 44)) * 1000000u) >> 44;
    if (seconds > uint64_t(INT64_MAX) / 1000000u) return INT64_MAX;
    us = seconds * 1000000u + part;
  } else if (e >= 6) {
    us = ts;
    for (unsigned i = 6; i < e && us > 0; ++i) us /= 10;
  } else {
    us = ts;
    for (unsigned i = e; i < 6; ++i) {
      if (us > UINT64_MAX / 10) return INT64_MAX;
      us *= 10;
    }
  }
  return us > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(us);
}

}  // namespace

uint16_t link_type_of(uint32_t protocol) {
  return protocol >= 1 && protocol <= 4 ? kLinkTypes[protocol - 1] : 0;
}

uint32_t protocol_of_link_type(uint16_t link_type) {
  for (uint32_t p = 0; p < 4; ++p)
    if (kLinkTypes[p] == link_type) return p + 1;
  return 0;
}

bool is_capture(const uint8_t* head, size_t n) {
  if (n < 12) return false;
  Cursor c(head, n, false);
  uint32_t type, length, magic;
  if (!c.u32(type) || !c.u32(length) || !c.u32(magic)) return false;
  return type == kSectionHeader && (magic == kByteOrderMagic || magic == 0x4D3C2B1Au);
}

// ---- Writing ----

void section_header(std::string& out, std::string_view application) {
  BlockWriter b(out, kSectionHeader);
  b.u32(kByteOrderMagic).u16(1).u16(0).u64(UINT64_MAX);  // version 1.0, length not given
  b.option_text(kUserApplication, application);
  b.finish();
}

void interface_description(std::string& out, uint32_t interface, uint16_t link_type,
                           std::string_view name, std::string_view description, uint64_t speed) {
  BlockWriter b(out, kInterfaceDescription);
  b.u16(link_type).u16(0).u32(0);  // no snapshot length
  if (valid_utf8(name)) b.option_text(kIfName, name);
  b.option_text(kIfDescription, description);
  if (speed > 0) b.option_u64(kIfSpeed, speed);
  const uint8_t microseconds = 6;
  b.option(kIfTsresol, &microseconds, 1);
  b.finish();
  // A name that is not UTF-8 is kept whole in portlog's record.
  if (!valid_utf8(name)) {
    BlockWriter r = local_block(out, kName);
    r.u32(interface).counted(name);
    r.finish();
  }
}

void enhanced_packet(std::string& out, uint32_t interface, int64_t time_us, const uint8_t* data,
                     size_t n) {
  BlockWriter b(out, kEnhancedPacket);
  const uint64_t ts = timestamp(time_us);
  b.u32(interface).u32(uint32_t(ts >> 32)).u32(uint32_t(ts)).u32(uint32_t(n)).u32(uint32_t(n));
  b.bytes(data, n);
  b.finish();
}

void read_blocks(std::string& out, uint32_t interface, int64_t time_us, const uint8_t* data,
                 size_t n) {
  if (n > kMaxPacket) split_record(out, interface, uint32_t((n + kMaxPacket - 1) / kMaxPacket));
  do {
    const size_t k = n < kMaxPacket ? n : kMaxPacket;
    enhanced_packet(out, interface, time_us, data, k);
    data += k;
    n -= k;
  } while (n > 0);
}

void interface_statistics(std::string& out, uint32_t interface, int64_t start_us, int64_t end_us,
                          uint64_t reads, std::string_view comment) {
  BlockWriter b(out, kInterfaceStatistics);
  const uint64_t end = timestamp(end_us), start = timestamp(start_us);
  b.u32(interface).u32(uint32_t(end >> 32)).u32(uint32_t(end));
  b.option_text(kComment, comment);
  // The start and end as two 32-bit halves, high first.
  b.option_u64(kIsbStart, (start >> 32) | (start << 32));
  b.option_u64(kIsbEnd, (end >> 32) | (end << 32));
  b.option_u64(kIsbReceived, reads);
  b.finish();
}

void session_record(std::string& out, int64_t start_us) {
  BlockWriter b = local_block(out, kSession);
  b.u64(uint64_t(start_us));
  b.finish();
}

void catalogue_record(std::string& out, const uint8_t (&sha256)[32], std::string_view name,
                      const std::vector<uint32_t>& interfaces, std::string_view csv) {
  BlockWriter b = local_block(out, kCatalogue);
  b.bytes(sha256, sizeof sha256).counted(name).u32(uint32_t(interfaces.size()));
  for (const uint32_t i : interfaces) b.u32(i);
  b.counted(csv);
  b.finish();
}

void event_record(std::string& out, uint32_t interface, int64_t time_us, Event event,
                  std::string_view detail) {
  BlockWriter b = local_block(out, kEvent);
  b.u32(interface).u64(uint64_t(time_us)).u32(uint32_t(event)).counted(detail);
  b.finish();
}

void stamps_record(std::string& out, uint32_t interface, const std::vector<Stamp>& stamps) {
  BlockWriter b = local_block(out, kStamps);
  b.u32(interface).u32(uint32_t(stamps.size()));
  for (const Stamp& s : stamps) b.u32(s.seconds).u32(s.microseconds);
  b.finish();
}

void split_record(std::string& out, uint32_t interface, uint32_t parts) {
  BlockWriter b = local_block(out, kSplit);
  b.u32(interface).u32(parts);
  b.finish();
}

// ---- Reading ----

bool Reader::fail(uint64_t at, const std::string& what) {
  error_ = "at byte " + std::to_string(at) + ": " + what;
  return false;
}

bool Reader::bad(const std::string& what) {
  error_ = what;
  return false;
}

// Makes block_ hold `n` bytes of the block being read (its first ones are
// there already); false at the file's end or on a read error.
bool Reader::fill(size_t n) {
  size_t have = block_.size();
  while (have < n) {
    const size_t want = n - have < kReadStep ? n - have : kReadStep;
    block_.resize(have + want);
    std::string why;
    const int64_t got = read_(block_.data() + have, want, why);
    if (got < 0) {
      block_.resize(have);
      return fail(offset_ + have, "cannot read the capture: " + why);
    }
    have += size_t(got);
    block_.resize(have);
    if (got == 0) return false;
  }
  return true;
}

bool Reader::next(Record& r) {
  if (!error_.empty()) return false;
  for (;;) {
    block_.clear();
    const uint64_t at = offset_;
    if (!fill(8)) {
      if (!error_.empty()) return false;
      if (block_.empty()) return at > 0 ? false : fail(at, "the file is empty");
      return fail(at, "the capture ends inside a block head");
    }
    uint32_t type = 0, length = 0;
    Cursor head(block_.data(), block_.size(), big_endian_);
    head.u32(type);
    if (type == kSectionHeader) {
      if (!fill(12))
        return error_.empty() ? fail(at, "the capture ends inside a block head") : false;
      uint32_t magic = 0;
      Cursor bom(block_.data() + 8, 4, false);
      bom.u32(magic);
      if (magic != kByteOrderMagic && magic != 0x4D3C2B1Au)
        return fail(at, "a section header without its byte-order magic");
      big_endian_ = magic != kByteOrderMagic;
      head = Cursor(block_.data(), block_.size(), big_endian_);
      head.u32(type);
    } else if (at == 0) {
      return fail(0, "not a pcapng file (no section header block first)");
    }
    head.u32(length);
    if (length < 12 || length % 4 != 0)
      return fail(at, "a block length of " + std::to_string(length) + " bytes");
    if (length > kMaxBlock)
      return fail(at,
                  "a block of " + std::to_string(length) + " bytes, more than this reader takes");
    if (!fill(length)) {
      if (!error_.empty()) return false;
      return fail(at, "the capture ends inside a block of " + std::to_string(length) +
                          " bytes, after " + std::to_string(block_.size()));
    }
    offset_ += length;
    uint32_t trailer = 0;
    Cursor tail(block_.data() + length - 4, 4, big_endian_);
    tail.u32(trailer);
    if (trailer != length)
      return fail(at, "a block whose two lengths differ (" + std::to_string(length) + ", " +
                          std::to_string(trailer) + ")");
    // What a record of another kind set is left in none.
    r.interface = 0;
    r.time_us = 0;
    r.data = {};
    r.text.clear();
    r.reads = r.parts = 0;
    r.interfaces.clear();
    r.stamps.clear();
    bool known = false;
    if (!parse(block_.data(), length, known, r)) return fail(at, std::string(error_));
    if (known) return true;
  }
}

// One whole block, `n` bytes from `p`. `known`: a record was made of it.
// False (with error_ set) on a fault.
bool Reader::parse(const uint8_t* p, size_t n, bool& known, Record& r) {
  Cursor c(p + 8, n - 12, big_endian_);
  uint32_t type;
  Cursor(p, 4, big_endian_).u32(type);
  if (type == kSectionHeader) return parse_section(c);
  if (!in_section_) return true;  // a section of a version not known: skipped whole
  known = true;
  if (type == kInterfaceDescription) return parse_interface(c, r);
  if (type == kEnhancedPacket || type == kSimplePacket || type == kInterfaceStatistics)
    return parse_packet(type, c, r);
  known = false;
  if (type == kLocalBlock) return parse_local(Cursor(p + 8, n - 12, false), known, r);
  (void)kObsoletePacket;  // obsolete packet blocks, and every other type, are skipped
  return true;
}

bool Reader::parse_section(Cursor& c) {
  uint32_t magic;
  uint16_t major, minor;
  c.u32(magic);
  if (!c.u16(major) || !c.u16(minor) || !c.skip(8)) return bad("a section header too short");
  in_section_ = major == 1 && (minor == 0 || minor == 2);  // 1.2 reads as 1.0
  section_base_ = uint32_t(interfaces_.size());
  return true;
}

bool Reader::parse_interface(Cursor& c, Record& r) {
  Interface i;
  uint16_t reserved;
  uint32_t snaplen;
  if (!c.u16(i.link_type) || !c.u16(reserved) || !c.u32(snaplen))
    return bad("an interface description too short");
  uint8_t resolution = 6;
  options(c, [&](uint16_t code, std::string_view v) {
    if (code == kIfName) i.name = option_string(v);
    if (code == kIfDescription) i.description = option_string(v);
    if (code == kIfSpeed) option_number(v, big_endian_, i.speed);
    if (code == kIfTsresol && v.size() == 1) resolution = uint8_t(v[0]);
  });
  interfaces_.push_back(std::move(i));
  resolution_.push_back(resolution);
  r.kind = Record::kInterface;
  r.interface = uint32_t(interfaces_.size() - 1);
  return true;
}

// An enhanced or simple packet block, or an interface statistics block.
bool Reader::parse_packet(uint32_t type, Cursor& c, Record& r) {
  uint32_t interface = 0, high = 0, low = 0, captured = 0, original = 0;
  bool read = true;
  if (type != kSimplePacket) read = c.u32(interface) && c.u32(high) && c.u32(low);
  if (type == kEnhancedPacket) read = read && c.u32(captured) && c.u32(original);
  if (type == kSimplePacket) {
    read = c.u32(original);
    captured = uint32_t(original < c.left() ? original : c.left());
  }
  if (!read) return bad("a packet or statistics block too short");
  if (!number_interface(interface, r.interface)) return false;
  r.time_us = microseconds((uint64_t(high) << 32) | low, resolution_[r.interface]);
  if (type != kInterfaceStatistics) {
    r.kind = Record::kPacket;
    return c.padded(captured, r.data) ||
           bad("a packet of " + std::to_string(captured) + " bytes in a shorter block");
  }
  r.kind = Record::kStatistics;
  r.reads = 0;
  r.text.clear();
  options(c, [&](uint16_t code, std::string_view v) {
    if (code == kComment) r.text = option_string(v);
    if (code == kIsbReceived) option_number(v, big_endian_, r.reads);
  });
  return true;
}

// An interface's number in the section made its number in the file; false
// for one not described.
bool Reader::number_interface(uint32_t in_section, uint32_t& number) {
  const uint32_t described = uint32_t(interfaces_.size()) - section_base_;
  if (in_section >= described)
    return bad("a block of interface " + std::to_string(in_section) + " of " +
               std::to_string(described) + " described");
  number = section_base_ + in_section;
  return true;
}

// A block of portlog's records (another program's local block is skipped).
bool Reader::parse_local(Cursor c, bool& known, Record& r) {
  std::string_view magic;
  uint32_t kind = 0, i = 0;
  if (!c.bytes(sizeof kLocalMagic, magic) || std::memcmp(magic.data(), kLocalMagic, 8) != 0 ||
      !c.u32(kind))
    return true;
  auto interface = [&](uint32_t& number) { return c.u32(i) && number_interface(i, number); };
  std::string_view v;
  bool ok = false;
  uint64_t time = 0;
  switch (kind) {
    case kSession:
      r.kind = Record::kSession;
      ok = c.u64(time);
      r.time_us = int64_t(time);
      break;
    case kCatalogue:
      ok = local_catalogue(c, r);
      break;
    case kEvent: {
      uint32_t event = 0;
      r.kind = Record::kEvent;
      ok = interface(r.interface) && c.u64(time) && c.u32(event) && c.counted(v) &&
           event >= uint32_t(Event::kConnected) && event <= uint32_t(Event::kEnded);
      r.time_us = int64_t(time);
      r.event = Event(event);
      r.text = std::string(v);
      break;
    }
    case kStamps:
      ok = local_stamps(c, r);
      break;
    case kSplit:
      r.kind = Record::kSplit;
      ok = interface(r.interface) && c.u32(r.parts) && r.parts >= 2;
      break;
    case kName:  // the whole name of the interface, which if_name could not hold
      ok = interface(i) && c.counted(v);
      if (ok) interfaces_[i].name = std::string(v);
      return ok || (error_.empty() && bad("a name record too short"));
    default:
      return true;  // a kind of a later version
  }
  if (!ok) return error_.empty() ? bad("a portlog record too short or malformed") : false;
  known = true;
  return true;
}

bool Reader::local_catalogue(Cursor& c, Record& r) {
  r.kind = Record::kCatalogue;
  uint32_t count = 0;
  std::string_view sha, name;
  if (!c.bytes(sizeof r.sha256, sha) || !c.counted(name) || !c.u32(count) || count > c.left() / 4)
    return false;
  std::memcpy(r.sha256, sha.data(), sizeof r.sha256);
  r.text = std::string(name);
  r.interfaces.assign(count, 0);
  for (uint32_t& number : r.interfaces) {
    uint32_t i;
    if (!c.u32(i) || !number_interface(i, number)) return false;
  }
  return c.counted(r.data);
}

bool Reader::local_stamps(Cursor& c, Record& r) {
  r.kind = Record::kStamps;
  uint32_t i = 0, count = 0;
  if (!c.u32(i) || !number_interface(i, r.interface) || !c.u32(count) || count > c.left() / 8)
    return false;
  r.stamps.assign(count, {});
  for (Stamp& s : r.stamps)
    if (!c.u32(s.seconds) || !c.u32(s.microseconds)) return false;
  return true;
}

}  // namespace portlog::cli::pcapng
