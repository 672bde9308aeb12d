// pcapng, the capture file format of draft-ietf-opsawg-pcapng, as portlog
// writes and reads it: blocks built in memory, and a reader that hands over a
// file's blocks one at a time.
//
// What portlog puts in a capture (README, "Captures"):
//   - one section, little-endian, shb_userappl "portlog VERSION";
//   - an interface description block per input: a private-use link type
//     (147 common, 148 soc, 150 host, 151 diag), if_name the
//     input's name, if_description its protocol and kind, if_speed a serial
//     port's baud rate, if_tsresol 6 (microseconds);
//   - an enhanced packet block per read (a read of more than kMaxPacket
//     bytes in several, announced by a split record), stamped with its
//     receive time;
//   - interface statistics blocks at the end: the reads, the first and last
//     time, and the summary line as opt_comment;
//   - portlog's own records, in blocks of the local-use type kLocalBlock:
//     the run's start, catalogues with their SHA-256, link events, raw
//     records' stamps and splits. Their body is little-endian whatever the
//     section's byte order: "portlog\0", a record kind, the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "portlog.h"

namespace portlog::cli::pcapng {

// Block types.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kSimplePacket = 3;
constexpr uint32_t kInterfaceStatistics = 5;
constexpr uint32_t kEnhancedPacket = 6;
// portlog's records: a block type of local use (its top bit set).
constexpr uint32_t kLocalBlock = 0x80706C67;

// The most packet data Wireshark takes in one block of these link types.
constexpr size_t kMaxPacket = 262144;

// The link type of a PORTLOG_PROTOCOL_* (0 for another number), and the
// protocol of a link type (0 for a link type that is not one of portlog's).
uint16_t link_type_of(uint32_t protocol);
uint32_t protocol_of_link_type(uint16_t link_type);

// Link events, as portlog records them.
// The library's link events (portlog_name(PORTLOG_NAME_LINK, ...) names them).
enum class Event : uint32_t {
  kConnected = PORTLOG_LINK_CONNECTED,        // the input was opened
  kDisconnected = PORTLOG_LINK_DISCONNECTED,  // it was lost; `detail` says why
  kReconnected = PORTLOG_LINK_RECONNECTED,    // it is back; the stream starts anew
  kTruncated = PORTLOG_LINK_TRUNCATED,        // a followed file shrank: read again from its start
  kRotated =
      PORTLOG_LINK_ROTATED,     // a followed path names another file: that one is read from now on
  kEnded = PORTLOG_LINK_ENDED,  // the input ended: its pending bytes are decoded as its end
};

// One raw record's StampedRecord time.
struct Stamp {
  uint32_t seconds = 0, microseconds = 0;
  bool operator==(const Stamp&) const = default;
};

// ---- Writing: each function appends one whole block, little-endian. ----

void section_header(std::string& out, std::string_view application);
// The interface's number: 0 for the first described, and so on.
void interface_description(std::string& out, uint32_t interface, uint16_t link_type,
                           std::string_view name, std::string_view description, uint64_t speed);
// `n` at most kMaxPacket; `time_us` microseconds since 1970, UTC.
void enhanced_packet(std::string& out, uint32_t interface, int64_t time_us, const uint8_t* data,
                     size_t n);
// One read: an enhanced packet block, or for more than kMaxPacket bytes a
// split record and a block for each kMaxPacket bytes.
void read_blocks(std::string& out, uint32_t interface, int64_t time_us, const uint8_t* data,
                 size_t n);
void interface_statistics(std::string& out, uint32_t interface, int64_t start_us, int64_t end_us,
                          uint64_t reads, std::string_view comment);

// portlog's records.
void session_record(std::string& out, int64_t start_us);
void catalogue_record(std::string& out, const uint8_t (&sha256)[32], std::string_view name,
                      const std::vector<uint32_t>& interfaces, std::string_view csv);
void event_record(std::string& out, uint32_t interface, int64_t time_us, Event event,
                  std::string_view detail);
void stamps_record(std::string& out, uint32_t interface, const std::vector<Stamp>& stamps);
// The next `parts` enhanced packet blocks of the interface are one read.
void split_record(std::string& out, uint32_t interface, uint32_t parts);

// ---- Reading ----

struct Interface {
  uint16_t link_type = 0;
  std::string name, description;  // if_name, if_description (empty when absent)
  uint64_t speed = 0;             // if_speed; 0 when absent
};

// What the reader hands over: one block it knows. Which fields are set
// depends on the kind; the others are empty (or 0).
struct Record {
  enum Kind {
    kInterface,   // `interface`; see Reader::interfaces()
    kPacket,      // `interface`, `time_us`, `data`: an enhanced or simple packet block
    kStatistics,  // `interface`, `time_us`, `reads`, `text` (opt_comment)
    kSession,     // `time_us`: the run's start
    kCatalogue,   // `sha256`, `text` (its name), `interfaces`, `data` (the CSV)
    kEvent,       // `interface`, `time_us`, `event`, `text` (the detail)
    kStamps,      // `interface`, `stamps`
    kSplit,       // `interface`, `parts`
  };
  Kind kind = kPacket;
  // An interface's number in the file: interfaces of later sections follow
  // those of earlier ones.
  uint32_t interface = 0;
  int64_t time_us = 0;
  std::string_view data;  // valid until the next call of Reader::next
  std::string text;
  uint64_t reads = 0;
  uint8_t sha256[32] = {};
  std::vector<uint32_t> interfaces;
  Event event = Event::kConnected;
  std::vector<Stamp> stamps;
  uint32_t parts = 0;
};

class Cursor;

// Reads a capture block by block, in either byte order, skipping the blocks
// and options it does not know (and sections of another major version) as
// the format says. Every field is read within its block.
class Reader {
 public:
  // `read` fills up to `n` bytes of `into` from the file: their count, 0 at
  // its end, or -1 with `error` set.
  using ReadFn = std::function<int64_t(uint8_t* into, size_t n, std::string& error)>;
  explicit Reader(ReadFn read) : read_(std::move(read)) {}

  // The next record; false at the end of the file, or on a fault, which
  // error() then describes ("at byte N: ...").
  bool next(Record& r);
  const std::string& error() const { return error_; }
  // Every interface described so far, by number.
  const std::vector<Interface>& interfaces() const { return interfaces_; }
  // Bytes of the file read so far.
  uint64_t offset() const { return offset_; }

 private:
  bool fill(size_t n);
  bool fail(uint64_t at, const std::string& what);  // "at byte AT: WHAT"
  bool bad(const std::string& what);                // a fault of the block being parsed
  bool parse(const uint8_t* p, size_t n, bool& known, Record& r);
  bool parse_section(Cursor& c);
  bool parse_interface(Cursor& c, Record& r);
  bool parse_packet(uint32_t type, Cursor& c, Record& r);
  bool parse_local(Cursor c, bool& known, Record& r);
  bool local_catalogue(Cursor& c, Record& r);
  bool local_stamps(Cursor& c, Record& r);
  bool number_interface(uint32_t in_section, uint32_t& number);

  ReadFn read_;
  std::string error_;
  std::vector<uint8_t> block_;
  std::vector<Interface> interfaces_;
  std::vector<uint8_t> resolution_;  // each interface's if_tsresol
  uint32_t section_base_ = 0;        // the number of the section's first interface
  bool in_section_ = false;          // a section of a version this reader knows
  bool big_endian_ = false;
  uint64_t offset_ = 0;
};

// True when `head` (at least 12 bytes) opens a pcapng file: a section
// header block with its byte-order magic.
bool is_capture(const uint8_t* head, size_t n);

}  // namespace portlog::cli::pcapng
