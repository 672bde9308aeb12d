// One input's stream: its bytes decoded, its records filtered and shown as
// text lines or JSON objects.
#pragma once

#include <cstdint>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "pcapng.h"
#include "portlog.h"
#include "records.h"

namespace portlog::cli {

enum class Format { kText, kJsonl, kChromeTrace };
enum class Clock { kNone, kUtc, kRelative };

// Which entries are shown. Rejects and diagnostics pass every filter and are
// left out only by `quiet`, and diagnostics of the waiting class unless
// `verbose`.
struct Filter {
  int level = -1;                          // the least severe level kept, by its place in "NEWIDV"
  std::vector<std::string> tags;           // sources kept
  std::shared_ptr<const std::regex> grep;  // texts kept
  bool quiet = false;
  bool verbose = false;  // diagnostics of the waiting class shown too
};

// Takes an input's records instead of the output, after the filters: each
// record (its payload after its head; link events are records too), and
// after each feed the ledger. What it makes of them goes to `out`, the
// output.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // A record of bytes received at `time_us`.
  virtual void record(const portlog_entry& record, int64_t time_us, RenderArea& out) = 0;
  // The ledger once a feed is decoded; `end`: the input has ended.
  virtual void fed(const portlog_ledger& ledger, int64_t time_us, bool end, RenderArea& out) = 0;
};

struct View {
  Format format = Format::kText;
  bool stamps = true;     // false: raw records show 0 seconds and 0 microseconds
  bool terminal = false;  // text for a terminal: bytes 0x80-0xFF as \xHH too
  bool color = false;     // text lines coloured by level
  Clock clock = Clock::kNone;
  int64_t start_us = 0;          // the start, for Clock::kRelative
  std::string name;              // the input's name, on every line when not empty
  bool diagnostic_lines = true;  // the diagnostics' text lines made (feed's `diagnostics`)
  Filter filter;
  RecordSink* sink = nullptr;  // when set, the records go there, and none to the output
};

// "common", "soc", "host", "diag" as PORTLOG_PROTOCOL_*; 0 for another name.
uint32_t protocol_of(const std::string& name);
// The name of a PORTLOG_PROTOCOL_* ("" for another number).
const char* protocol_name(uint32_t protocol);

// One input's stream, and how its records are shown.
class InputDecoder {
 public:
  InputDecoder(uint32_t protocol, const portlog_table* table, View view);
  // A stream that starts in `state` (portlog_stream_state's, of this
  // protocol), or with no state a new one, its first byte at stream offset
  // `offset`. Throws std::bad_alloc when the library has no memory,
  // std::invalid_argument for bytes that are no state.
  InputDecoder(uint32_t protocol, const portlog_table* table, View view,
               std::span<const uint8_t> state, uint64_t offset);
  ~InputDecoder();
  InputDecoder(const InputDecoder&) = delete;
  InputDecoder& operator=(const InputDecoder&) = delete;

  // Decodes bytes that arrived at `time_us` (microseconds since 1970, UTC);
  // with `end`, the input ends after them. Entries, rejects and (in jsonl)
  // diagnostics are rendered into `out`; the diagnostics' text lines, unless
  // the view leaves them out, into `diagnostics`. Throws std::bad_alloc when
  // the library has no memory.
  void feed(const uint8_t* data, size_t n, bool end, int64_t time_us, RenderArea& out,
            RenderArea& diagnostics);

  // Decodes bytes as feed does, showing none of their records.
  void skip(const uint8_t* data, size_t n);

  // A link event of the input at `time_us`, as a line of its own in `out`
  // (disconnected, reconnected, truncated and rotated; nothing for the
  // others). Disconnected, truncated and rotated start the stream anew: the
  // bytes pending are dropped as reset.
  void link(pcapng::Event event, std::string_view detail, int64_t time_us, RenderArea& out);
  // What a link event does to the stream: disconnected, truncated and
  // rotated start it anew.
  void restart(pcapng::Event event);

  // Raw records' times (their StampedRecord's seconds and microseconds):
  // kept (each feed appends the library's to `*list`) or replayed (each feed
  // puts those of `*list`, in order, in place of the library's).
  enum class Stamps { kNone, kKeep, kReplay };
  void stamps(Stamps mode, std::vector<pcapng::Stamp>* list);

  portlog_ledger ledger() const;
  // The stream's state between feeds (portlog_stream_state).
  std::vector<uint8_t> state() const;

 private:
  // Where a feed's records go: null when they are not shown.
  struct Shown {
    RenderArea* out;
    RenderArea* diagnostics;  // null when the view leaves their lines out
  };
  // Decodes the bytes, and with `to` filters and renders their records.
  void decode(const uint8_t* data, size_t n, bool end, const Shown* to);
  void restamp(uint8_t* stamped, uint32_t length);
  // Whether the filters keep a record.
  bool passes(const portlog_entry& record) const;
  // Filters one record of the batch and renders what is shown.
  void show(const portlog_entry& record, const Shown& to);

  void set_options();

  uint32_t protocol_;
  uint64_t offset_ = 0;  // the stream offset of the first byte fed
  View view_;
  bool entries_filtered_ = false;            // by level, tag or text
  portlog_render_options entries_;           // entries, rejects and JSON diagnostics
  portlog_render_options diagnostic_lines_;  // the diagnostics' text lines
  portlog_stream* stream_ = nullptr;
  std::vector<uint64_t> batch_;
  int64_t time_us_ = 0;  // of the feed
  Stamps stamps_ = Stamps::kNone;
  std::vector<pcapng::Stamp>* stamp_list_ = nullptr;
  size_t next_stamp_ = 0;
};

}  // namespace portlog::cli
