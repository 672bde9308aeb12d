/*
 * Turns one input's bytes into records through a portlog stream and sends those its filters keep
 * to a render area or a record sink. A feed notes the arrival time, then decodes batch by batch;
 * each record may have its time kept or replaced before it is filtered and shown. Skipping moves
 * the stream on in the same way but looks at no records. The render options are built once from
 * the view and point into it, so the view lives in the decoder beside them.
 */
#include "input_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

namespace portlog::cli {
namespace {

// Whether the filters keep an entry, by what its traits show of it.
bool kept(const Filter& f, const portlog_entry& record) {
  // Every filter that is set must hold, while within the tags one exact match is enough.
  portlog_traits t;
  portlog_entry_traits(&record, &t);
  if (f.level >= 0) {
    // Level 0 is tested first because strchr would find the string's terminator for it. With the
    // levels "NEWIDV" and f.level 2, 'W' at place 2 is kept and 'I' at place 3 is dropped; a level
    // not in the string is dropped too.
    const char* at = t.level == 0 ? nullptr : std::strchr(PORTLOG_LEVELS, int(t.level));
    if (at == nullptr || at - PORTLOG_LEVELS > f.level) return false;
  }
  const std::string_view source(reinterpret_cast<const char*>(t.source), t.source_length);
  if (!f.tags.empty()) {
    bool found = false;
    for (const std::string& tag : f.tags) found = found || tag == source;
    if (!found) return false;
  }
  if (f.grep) {
    // An entry without text cannot match, so it is dropped even by a pattern that matches the
    // empty string.
    if (t.text == nullptr) return false;
    const char* text = reinterpret_cast<const char*>(t.text);
    if (!std::regex_search(text, text + t.text_length, *f.grep)) return false;
  }
  return true;
}

portlog_render_options options_of(const View& v) {
  portlog_render_options o = {};
  // Every format but kText is rendered as JSON here, kChromeTrace included.
  o.format = v.format == Format::kText ? PORTLOG_FORMAT_TEXT : PORTLOG_FORMAT_JSON;
  o.flags = (v.terminal ? PORTLOG_RENDER_TERMINAL : 0) | (v.color ? PORTLOG_RENDER_COLOR : 0) |
            (v.stamps ? 0 : PORTLOG_RENDER_NO_STAMPS);
  o.clock = v.clock == Clock::kUtc        ? PORTLOG_CLOCK_UTC
            : v.clock == Clock::kRelative ? PORTLOG_CLOCK_RELATIVE
                                          : PORTLOG_CLOCK_NONE;
  o.start_us = v.start_us;
  if (!v.name.empty()) {
    // Points into the view's own string without a copy, so the view must outlive the options and
    // its name must stay unchanged.
    o.input = v.name.data();
    o.input_length = uint32_t(v.name.size());
  }
  return o;
}

}  // namespace

uint32_t protocol_of(const std::string& name) {
  // Relies on the protocol numbers running without a gap and each having a name, since a
  // std::string must not be compared with null.
  for (uint32_t p = PORTLOG_PROTOCOL_COMMON; p <= PORTLOG_PROTOCOL_DIAG; ++p)
    if (name == portlog_name(PORTLOG_NAME_PROTOCOL, int32_t(p))) return p;
  return 0;
}

const char* protocol_name(uint32_t protocol) {
  const char* name = portlog_name(PORTLOG_NAME_PROTOCOL, int32_t(protocol));
  return name != nullptr ? name : "";
}

// The batch is made of 64-bit words so that the records read in place from it are aligned; hence
// the division of its byte size by 8.
InputDecoder::InputDecoder(uint32_t protocol, const portlog_table* table, View view)
    : protocol_(protocol), view_(std::move(view)), batch_(PORTLOG_BATCH_MIN_SIZE / 8) {
  const int32_t r = portlog_stream_open(protocol, table, &stream_);
  if (r == PORTLOG_ERROR_MEMORY) throw std::bad_alloc();
  set_options();
}

InputDecoder::InputDecoder(uint32_t protocol, const portlog_table* table, View view,
                           std::span<const uint8_t> state, uint64_t offset)
    : protocol_(protocol),
      offset_(offset),
      view_(std::move(view)),
      batch_(PORTLOG_BATCH_MIN_SIZE / 8) {
  // A given state goes to the library without `offset`, which then serves only the offsets of link
  // records.
  const int32_t r =
      state.empty() ? portlog_stream_open_at(protocol, table, offset, &stream_)
                    : portlog_stream_resume(table, state.data(), uint32_t(state.size()), &stream_);
  if (r == PORTLOG_ERROR_MEMORY) throw std::bad_alloc();
  if (r != PORTLOG_OK) throw std::invalid_argument("not a stream's state");
  set_options();
}

// Must run after view_ is set, as the options take the name's address from it. The diagnostics'
// options are copied from the entries' before the format is changed, so both share name, clock and
// flags.
void InputDecoder::set_options() {
  const Filter& f = view_.filter;
  // Worked out once, so that with no such filter passes() need not ask for an entry's traits.
  entries_filtered_ = f.level >= 0 || !f.tags.empty() || f.grep;
  entries_ = options_of(view_);
  diagnostic_lines_ = entries_;
  diagnostic_lines_.format = PORTLOG_FORMAT_TEXT;
}

InputDecoder::~InputDecoder() {
  portlog_stream_close(stream_);
}

portlog_ledger InputDecoder::ledger() const {
  portlog_ledger l;
  portlog_stream_ledger(stream_, &l);
  return l;
}

// Makes room for the largest state, then cuts the vector to the bytes written.
std::vector<uint8_t> InputDecoder::state() const {
  std::vector<uint8_t> state(PORTLOG_STATE_SIZE);
  uint32_t n = 0;
  portlog_stream_state(stream_, state.data(), uint32_t(state.size()), &n);
  state.resize(n);
  return state;
}

void InputDecoder::feed(const uint8_t* data, size_t n, bool end, int64_t time_us, RenderArea& out,
                        RenderArea& diagnostics) {
  // The renderers read the time from their options and a sink gets it from time_us_, so all three
  // are set before any record is shown.
  entries_.received_us = diagnostic_lines_.received_us = time_us_ = time_us;
  const Shown to = {&out, view_.diagnostic_lines ? &diagnostics : nullptr};
  decode(data, n, end, &to);
  // Comes after decode, so a sink has had all records of this feed when it sees the ledger, even
  // for a feed that made none.
  if (view_.sink != nullptr) view_.sink->fed(ledger(), time_us, end, out);
}

void InputDecoder::skip(const uint8_t* data, size_t n) {
  decode(data, n, false, nullptr);
}

inline bool InputDecoder::passes(const portlog_entry& record) const {
  const Filter& f = view_.filter;
  // Diagnostics and rejects are settled before the level, tag and text filters, which therefore
  // cannot hide them.
  if (record.kind == PORTLOG_ENTRY_DIAGNOSTIC)
    return !f.quiet && (f.verbose || record.v.diagnostic.diag_class != PORTLOG_CLASS_WAITING);
  if (record.kind == PORTLOG_ENTRY_REJECT) return !f.quiet;
  return !entries_filtered_ || kept(f, record);
}

inline void InputDecoder::show(const portlog_entry& record, const Shown& to) {
  if (!passes(record)) return;
  if (view_.sink != nullptr) {
    view_.sink->record(record, time_us_, *to.out);
  } else if (record.kind == PORTLOG_ENTRY_DIAGNOSTIC) {
    // In JSON a diagnostic can come out twice: as a text line in `diagnostics` and as an object in
    // `out`. In text it goes to `diagnostics` alone.
    if (to.diagnostics != nullptr) to.diagnostics->render(record, diagnostic_lines_);
    if (entries_.format == PORTLOG_FORMAT_JSON) to.out->render(record, entries_);
  } else {
    to.out->render(record, entries_);
  }
}

void InputDecoder::decode(const uint8_t* data, size_t n, bool end, const Shown* to) {
  const uint32_t flags = end ? PORTLOG_DECODE_END : 0;
  uint32_t size = uint32_t(batch_.size() * 8);
  portlog_decode_result r;
  // The body runs at least once, so a feed of no bytes with `end` set still tells the library that
  // the input is over.
  do {
    if (portlog_stream_decode(stream_, data, uint32_t(n), flags, batch_.data(), size, &r) !=
        PORTLOG_OK)
      throw std::bad_alloc();
    // The library may take only part of the bytes in one call; the loop goes on while bytes are
    // left or it reports more to come.
    data += r.taken;
    n -= r.taken;
    uint8_t* p = reinterpret_cast<uint8_t*>(batch_.data());
    for (uint32_t used = 0; used < r.written && to != nullptr;) {
      const auto* record = reinterpret_cast<const portlog_entry*>(p + used);
      // Done before show, so that replayed times are the ones rendered or given to the sink.
      if (record->kind == PORTLOG_ENTRY_RAW && stamps_ != Stamps::kNone)
        restamp(p + used + PORTLOG_ENTRY_HEAD_SIZE, record->length);
      show(*record, *to);
      used += record->size;
    }
    // Grown only after the batch has been walked, since resizing may move the records. A need of
    // 100 bytes gives 100 / 8 + 1 = 13 words, or 104 bytes.
    if (r.needed > size) {
      batch_.resize(r.needed / 8 + 1);
      size = uint32_t(batch_.size() * 8);
    }
  } while (r.more || n > 0);
}

// A StampedRecord's seconds and microseconds, its first 8 bytes: kept, or
// replaced by the next replayed ones.
void InputDecoder::restamp(uint8_t* stamped, uint32_t length) {
  // A raw record too short for a whole stamp head is left alone and uses up no stamp from the
  // list.
  if (length < PORTLOG_STAMPED_RECORD_HEAD_SIZE || stamp_list_ == nullptr) return;
  pcapng::Stamp s;
  if (stamps_ == Stamps::kKeep) {
    std::memcpy(&s.seconds, stamped, 4);
    std::memcpy(&s.microseconds, stamped + 4, 4);
    stamp_list_->push_back(s);
  } else if (next_stamp_ < stamp_list_->size()) {
    // Once the list is used up, the remaining records keep the library's times.
    s = (*stamp_list_)[next_stamp_++];
    std::memcpy(stamped, &s.seconds, 4);
    std::memcpy(stamped + 4, &s.microseconds, 4);
  }
}

void InputDecoder::stamps(Stamps mode, std::vector<pcapng::Stamp>* list) {
  stamps_ = mode;
  // Held by pointer: the list must live as long as feeds use it. Each call starts the replay at
  // its first stamp again.
  stamp_list_ = list;
  next_stamp_ = 0;
}

void InputDecoder::link(pcapng::Event event, std::string_view detail, int64_t time_us,
                        RenderArea& out) {
  using pcapng::Event;
  if (event == Event::kConnected || event == Event::kEnded) return;
  restart(event);
  // A link record of its own, rendered as the entries are.
  std::vector<uint64_t> area((PORTLOG_ENTRY_HEAD_SIZE + detail.size()) / 8 + 1);
  auto* record = reinterpret_cast<portlog_entry*>(area.data());
  *record = {};
  // The size covers the whole area, a multiple of 8, while `length` below is the detail's exact
  // size. A head and detail of 41 bytes together take 6 words, so the size is 48.
  record->size = uint32_t(area.size() * 8);
  record->kind = PORTLOG_ENTRY_LINK;
  record->protocol = uint16_t(protocol_);
  record->code = uint16_t(event);
  record->offset = offset_ + ledger().fed;
  record->length = uint32_t(detail.size());
  std::memcpy(record + 1, detail.data(), detail.size());
  if (view_.sink != nullptr) {
    view_.sink->record(*record, time_us, out);
    return;
  }
  // A copy, so that the event's time does not replace the last feed's in entries_.
  portlog_render_options o = entries_;
  o.received_us = time_us;
  out.render(*record, o);
}

void InputDecoder::restart(pcapng::Event event) {
  using pcapng::Event;
  // A reconnection needs no reset, because the disconnection before it has already started the
  // stream anew.
  if (event != Event::kConnected && event != Event::kEnded && event != Event::kReconnected)
    portlog_stream_reset(stream_);
}

}  // namespace portlog::cli
