#include "input_decoder.h"

#include <cstring>
#include <new>
#include <string_view>

#include "output.h"
#include "records.h"

namespace portlog::cli {
namespace {

constexpr char kLevels[] = "NEWIDV";

std::string_view chars(const void* p, size_t n) {
  return {static_cast<const char*>(p), n};
}

// What the entry shows of its source, for the filters: its level letter (0
// for none), its source's name and its text.
struct Traits {
  char level = 0;
  std::string_view source;
  std::string_view text;
  bool has_text = false;
};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

Traits traits_of(uint32_t protocol, const portlog_entry& h, const uint8_t* payload) {
  Traits t;
  const std::string_view text = chars(payload, h.length);
  if (h.kind == PORTLOG_ENTRY_TIME) {
    t.text = text;
    t.has_text = true;
    return t;
  }
  if (h.kind != PORTLOG_ENTRY_LOG && h.kind != PORTLOG_ENTRY_RAW) return t;
  const SourceTag* tag = nullptr;
  if (protocol == PORTLOG_PROTOCOL_COMMON) tag = &h.v.common.tag;
  if (protocol == PORTLOG_PROTOCOL_HOST) tag = &h.v.host.tag;
  if (protocol == PORTLOG_PROTOCOL_DIAG) tag = &h.v.diag.tag;
  if (tag != nullptr) {
    t.level = char(tag->level);
    t.source = trimmed(chars(tag->name, sizeof tag->name));
  } else {
    t.source = soc_name(h.v.soc.tag);
  }
  if (h.kind == PORTLOG_ENTRY_LOG) {
    t.text = text;
    t.has_text = true;
  }
  return t;
}

bool kept(const Filter& f, const Traits& t) {
  if (f.level >= 0) {
    const char* at = t.level == 0 ? nullptr : std::strchr(kLevels, t.level);
    if (at == nullptr || at - kLevels > f.level) return false;
  }
  if (!f.tags.empty()) {
    bool found = false;
    for (const std::string& tag : f.tags) found = found || tag == t.source;
    if (!found) return false;
  }
  if (f.grep && !(t.has_text && std::regex_search(t.text.begin(), t.text.end(), *f.grep)))
    return false;
  return true;
}

const char* color_of(char level) {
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

}  // namespace

namespace {
const char* const kProtocols[] = {"common", "soc", "host", "diag"};  // by PORTLOG_PROTOCOL_* - 1
}  // namespace

uint32_t protocol_of(const std::string& name) {
  for (uint32_t p = 0; p < 4; ++p)
    if (name == kProtocols[p]) return p + 1;
  return 0;
}

const char* protocol_name(uint32_t protocol) {
  return protocol >= 1 && protocol <= 4 ? kProtocols[protocol - 1] : "";
}

InputDecoder::InputDecoder(uint32_t protocol, const portlog_table* table, View view)
    : protocol_(protocol), view_(std::move(view)), batch_(PORTLOG_BATCH_MIN_SIZE / 8) {
  const int32_t r = portlog_stream_open(protocol, table, &stream_);
  if (r == PORTLOG_ERROR_MEMORY) throw std::bad_alloc();
}

InputDecoder::~InputDecoder() {
  portlog_stream_close(stream_);
}

portlog_ledger InputDecoder::ledger() const {
  portlog_ledger l;
  portlog_stream_ledger(stream_, &l);
  return l;
}

// The receive time as the lines show it.
void InputDecoder::stamp(int64_t time_us) {
  if (view_.clock != Clock::kNone && (time_us != time_us_ || time_text_.empty())) {
    time_text_.clear();
    Line t(time_text_);
    if (view_.clock == Clock::kUtc) {
      const int64_t seconds = time_us >= 0 ? time_us / 1000000 : (time_us - 999999) / 1000000;
      const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
      const uint64_t in_day = uint64_t(seconds - days * 86400);
      int64_t y;
      unsigned m, d;
      civil(days, y, m, d);
      t.dec(y).ch('-').dec(uint64_t(m), 2).ch('-').dec(uint64_t(d), 2).ch('T');
      t.dec(in_day / 3600, 2).ch(':').dec(in_day / 60 % 60, 2).ch(':').dec(in_day % 60, 2);
      t.ch('.').dec(uint64_t(time_us - seconds * 1000000), 6).ch('Z');
    } else {
      const uint64_t since = uint64_t(time_us > view_.start_us ? time_us - view_.start_us : 0);
      t.dec(since / 1000000).ch('.').dec(since % 1000000, 6);
    }
  }
  time_us_ = time_us;
}

void InputDecoder::feed(const uint8_t* data, size_t n, bool end, int64_t time_us, std::string& out,
                        std::string& diagnostics) {
  stamp(time_us);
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
      portlog_entry h;
      std::memcpy(&h, p + used, sizeof h);
      if (h.kind == PORTLOG_ENTRY_RAW && stamps_ != Stamps::kNone)
        restamp(p + used + PORTLOG_ENTRY_HEAD_SIZE, h.length);
      show(h, p + used + PORTLOG_ENTRY_HEAD_SIZE, out, diagnostics);
      used += h.size;
    }
    if (r.needed > size) {
      batch_.resize(r.needed / 8 + 1);
      size = uint32_t(batch_.size() * 8);
    }
  } while (r.more || n > 0);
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

void InputDecoder::line_start(Line& l) const {
  if (view_.clock != Clock::kNone) l.put(time_text_).ch(' ');
  if (!view_.name.empty()) l.ch('[').put(view_.name) << "] ";
}

void InputDecoder::object_start(Line& l, std::string_view kind) const {
  (l << "{\"kind\":\"").put(kind) << "\"";
  if (!view_.name.empty()) l.text(",\"input\":", view_.name);
  if (view_.clock == Clock::kUtc) (l << ",\"received\":\"").put(time_text_).ch('"');
  if (view_.clock == Clock::kRelative) (l << ",\"received\":").put(time_text_);
}

void InputDecoder::link(pcapng::Event event, std::string_view detail, int64_t time_us,
                        std::string& out) {
  using pcapng::Event;
  if (event == Event::kConnected || event == Event::kEnded) return;
  if (event != Event::kReconnected) portlog_stream_reset(stream_);
  stamp(time_us);
  Line l(out);
  const std::string_view name = pcapng::event_name(event);
  if (view_.format == Format::kText) {
    line_start(l);
    (l << "link ").put(name);
    if (!detail.empty()) (l << ": ").escaped(detail, view_.terminal);
    l.ch('\n');
    return;
  }
  object_start(l, "link");
  l.number(",\"offset\":", ledger().fed).text(",\"event\":", name);
  l.text(",\"detail\":", detail) << "}\n";
}

void InputDecoder::show(const portlog_entry& h, const uint8_t* payload, std::string& out,
                        std::string& diagnostics) {
  const bool text = view_.format == Format::kText;

  if (h.kind == PORTLOG_ENTRY_DIAGNOSTIC) {
    if (view_.filter.quiet) return;
    {
      Line d(diagnostics);
      line_start(d);
      diagnostic_text(d, h, payload);
    }
    if (text) return;
    Line j(out);
    object_start(j, "diagnostic");
    j.number(",\"offset\":", h.offset);
    diagnostic_json(j, h, payload);
    return;
  }
  const bool reject = h.kind == PORTLOG_ENTRY_REJECT;
  if (reject && view_.filter.quiet) return;
  // What the filters and colours look at.
  const Filter& f = view_.filter;
  const bool filtered = f.level >= 0 || !f.tags.empty() || f.grep;
  const Traits traits =
      reject || !(filtered || view_.color) ? Traits{} : traits_of(protocol_, h, payload);
  if (!reject && filtered && !kept(f, traits)) return;
  Line l(out);
  if (text) {
    line_start(l);
    const char* color = view_.color ? color_of(traits.level) : nullptr;
    if (color != nullptr) l.put(color, std::strlen(color));
    entry_text(l, protocol_, h, payload, view_.terminal, view_.stamps);
    if (color != nullptr) l << "\x1b[0m";
    l.ch('\n');
    return;
  }
  object_start(l, kind_name(h.kind));
  l.number(",\"offset\":", h.offset);
  entry_json(l, protocol_, h, payload, view_.stamps);
}

}  // namespace portlog::cli
