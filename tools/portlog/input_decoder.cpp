#include "input_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace portlog::cli {
namespace {

// Whether the filters keep an entry, by what its traits show of it.
bool kept(const Filter& f, const portlog_traits& t) {
  if (f.level >= 0) {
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
    if (t.text == nullptr) return false;
    const char* text = reinterpret_cast<const char*>(t.text);
    if (!std::regex_search(text, text + t.text_length, *f.grep)) return false;
  }
  return true;
}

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

// A link line's time, as the library shows an entry's (its clock's text;
// empty without one).
std::string digits(uint64_t v, int width) {
  std::string s = std::to_string(v);
  return s.size() < size_t(width) ? std::string(size_t(width) - s.size(), '0') + s : s;
}

std::string clock_text(const View& v, int64_t time_us) {
  if (v.clock == Clock::kRelative) {
    const uint64_t since = uint64_t(time_us > v.start_us ? time_us - v.start_us : 0);
    return std::to_string(since / 1000000) + "." + digits(since % 1000000, 6);
  }
  if (v.clock != Clock::kUtc) return "";
  const int64_t seconds = time_us >= 0 ? time_us / 1000000 : (time_us - 999999) / 1000000;
  const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const uint64_t in_day = uint64_t(seconds - days * 86400);
  int64_t y;
  unsigned m, d;
  civil(days, y, m, d);
  return std::to_string(y) + "-" + digits(m, 2) + "-" + digits(d, 2) + "T" +
         digits(in_day / 3600, 2) + ":" + digits(in_day / 60 % 60, 2) + ":" +
         digits(in_day % 60, 2) + "." + digits(uint64_t(time_us - seconds * 1000000), 6) + "Z";
}

// A link line's texts: on one line (control bytes as \xHH), or as a JSON
// string (bytes 0x80-0xFF as \u0080-\u00ff, as the entries' strings).
std::string plain(std::string_view s, bool json) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = json ? "\"" : "";
  for (const char ch : s) {
    const uint8_t c = uint8_t(ch);
    if (c == '"' && json) {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F || (json && c >= 0x80)) {
      out += json ? "\\u00" : "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return json ? out + "\"" : out;
}

portlog_render_options options_of(const View& v) {
  portlog_render_options o = {};
  o.format = v.format == Format::kText ? PORTLOG_FORMAT_TEXT : PORTLOG_FORMAT_JSON;
  o.flags = (v.terminal ? PORTLOG_RENDER_TERMINAL : 0) | (v.color ? PORTLOG_RENDER_COLOR : 0) |
            (v.stamps ? 0 : PORTLOG_RENDER_NO_STAMPS);
  o.clock = v.clock == Clock::kUtc        ? PORTLOG_CLOCK_UTC
            : v.clock == Clock::kRelative ? PORTLOG_CLOCK_RELATIVE
                                          : PORTLOG_CLOCK_NONE;
  o.start_us = v.start_us;
  if (!v.name.empty()) {
    o.input = v.name.data();
    o.input_length = uint32_t(v.name.size());
  }
  return o;
}

}  // namespace

uint32_t protocol_of(const std::string& name) {
  for (uint32_t p = PORTLOG_PROTOCOL_COMMON; p <= PORTLOG_PROTOCOL_DIAG; ++p)
    if (name == portlog_name(PORTLOG_NAME_PROTOCOL, int32_t(p))) return p;
  return 0;
}

const char* protocol_name(uint32_t protocol) {
  const char* name = portlog_name(PORTLOG_NAME_PROTOCOL, int32_t(protocol));
  return name != nullptr ? name : "";
}

InputDecoder::InputDecoder(uint32_t protocol, const portlog_table* table, View view)
    : view_(std::move(view)), batch_(PORTLOG_BATCH_MIN_SIZE / 8) {
  const int32_t r = portlog_stream_open(protocol, table, &stream_);
  if (r == PORTLOG_ERROR_MEMORY) throw std::bad_alloc();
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

void InputDecoder::feed(const uint8_t* data, size_t n, bool end, int64_t time_us, std::string& out,
                        std::string& diagnostics) {
  entries_.received_us = diagnostic_lines_.received_us = time_us_ = time_us;
  const uint32_t flags = end ? PORTLOG_DECODE_END : 0;
  uint32_t size = uint32_t(batch_.size() * 8);
  portlog_decode_result r;
  do {
    if (portlog_stream_decode(stream_, data, uint32_t(n), flags, batch_.data(), size, &r) !=
        PORTLOG_OK)
      throw std::bad_alloc();
    data += r.taken;
    n -= r.taken;
    uint8_t* p = reinterpret_cast<uint8_t*>(batch_.data());
    for (uint32_t used = 0; used < r.written;) {
      const auto* record = reinterpret_cast<const portlog_entry*>(p + used);
      if (record->kind == PORTLOG_ENTRY_RAW && stamps_ != Stamps::kNone)
        restamp(p + used + PORTLOG_ENTRY_HEAD_SIZE, record->length);
      show(*record);
      used += record->size;
    }
    if (r.needed > size) {
      batch_.resize(r.needed / 8 + 1);
      size = uint32_t(batch_.size() * 8);
    }
  } while (r.more || n > 0);
  lines_.move_to(out);
  diagnostics_.move_to(diagnostics);
  if (view_.sink == nullptr) return;
  out += sunk_;
  sunk_.clear();
  view_.sink->fed(ledger(), time_us, end, out);
}

// A StampedRecord's seconds and microseconds, its first 8 bytes: kept, or
// replaced by the next replayed ones.
void InputDecoder::restamp(uint8_t* stamped, uint32_t length) {
  if (length < PORTLOG_STAMPED_RECORD_HEAD_SIZE || stamp_list_ == nullptr) return;
  pcapng::Stamp s;
  if (stamps_ == Stamps::kKeep) {
    std::memcpy(&s.seconds, stamped, 4);
    std::memcpy(&s.microseconds, stamped + 4, 4);
    stamp_list_->push_back(s);
  } else if (next_stamp_ < stamp_list_->size()) {
    s = (*stamp_list_)[next_stamp_++];
    std::memcpy(stamped, &s.seconds, 4);
    std::memcpy(stamped + 4, &s.microseconds, 4);
  }
}

void InputDecoder::stamps(Stamps mode, std::vector<pcapng::Stamp>* list) {
  stamps_ = mode;
  stamp_list_ = list;
  next_stamp_ = 0;
}

void InputDecoder::link(pcapng::Event event, std::string_view detail, int64_t time_us,
                        std::string& out) {
  using pcapng::Event;
  if (event == Event::kConnected || event == Event::kEnded) return;
  if (event != Event::kReconnected) portlog_stream_reset(stream_);
  const std::string name = pcapng::event_name(event);
  if (view_.sink != nullptr) {
    view_.sink->link(name, detail, time_us, ledger().fed, out);
    return;
  }
  const std::string time = clock_text(view_, time_us);
  if (view_.format == Format::kText) {
    if (!time.empty()) out += time + " ";
    if (!view_.name.empty()) out += "[" + view_.name + "] ";
    out += "link " + name;
    if (!detail.empty()) out += ": " + plain(detail, false);
    out += "\n";
    return;
  }
  out += "{\"kind\":\"link\"";
  if (!view_.name.empty()) out += ",\"input\":" + plain(view_.name, true);
  if (view_.clock == Clock::kUtc) out += ",\"received\":\"" + time + "\"";
  if (view_.clock == Clock::kRelative) out += ",\"received\":" + time;
  out += ",\"offset\":" + std::to_string(ledger().fed) + ",\"event\":\"" + name +
         "\",\"detail\":" + plain(detail, true) + "}\n";
}

bool InputDecoder::passes(const portlog_entry& record) const {
  const Filter& f = view_.filter;
  if (record.kind == PORTLOG_ENTRY_DIAGNOSTIC || record.kind == PORTLOG_ENTRY_REJECT)
    return !f.quiet;
  if (f.level < 0 && f.tags.empty() && !f.grep) return true;
  portlog_traits t;
  portlog_entry_traits(&record, &t);
  return kept(f, t);
}

void InputDecoder::show(const portlog_entry& record) {
  if (!passes(record)) return;
  if (view_.sink != nullptr) {
    view_.sink->record(record, time_us_, sunk_);
  } else if (record.kind == PORTLOG_ENTRY_DIAGNOSTIC) {
    diagnostics_.render(record, diagnostic_lines_);
    if (entries_.format == PORTLOG_FORMAT_JSON) lines_.render(record, entries_);
  } else {
    lines_.render(record, entries_);
  }
}

}  // namespace portlog::cli
