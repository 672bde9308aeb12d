// The records of a stream, shown as text lines or JSON objects; the ledger
// as the summary.
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>

#include "decode.h"
#include "output.h"

namespace portlog::cli {

std::string_view kind_name(uint32_t kind) {
  switch (kind) {
    case PORTLOG_ENTRY_LOG:
      return "log";
    case PORTLOG_ENTRY_DATA:
      return "data";
    case PORTLOG_ENTRY_EVENT:
      return "event";
    case PORTLOG_ENTRY_TIME:
      return "time";
    case PORTLOG_ENTRY_RAW:
      return "raw";
    case PORTLOG_ENTRY_OTHER:
      return "other";
    case PORTLOG_ENTRY_REJECT:
      return "reject";
    default:
      return "diagnostic";
  }
}

std::string_view reason_name(uint32_t reason) {
  static const char* const kNames[PORTLOG_DROP_REASONS] = {
      "", "junk", "no-head", "lost-end", "flag", "too-long", "check-pass", "reset", "truncated"};
  return reason < PORTLOG_DROP_REASONS ? kNames[reason] : "";
}

namespace {

constexpr uint32_t kWrittenOutput = 1u << 3;  // the export wrote its output area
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

std::string_view soc_name(const SocSourceTag& tag) {
  size_t length = tag.length == 0 ? 0 : size_t(tag.length) - 1;
  if (length > sizeof tag.name) length = sizeof tag.name;
  return chars(tag.name, length);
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

// "TRACEID" column: "-" for 0 (an inline text).
void trace_column(Line& out, uint32_t id) {
  if (id == 0)
    out.ch('-');
  else
    (out << "0x").hex_number(id, 8);
}

// A raw record's StampedRecord: its fields and payload.
struct Stamped {
  uint32_t seconds = 0, microseconds = 0, length = 0;
  const uint8_t* data = nullptr;
  uint32_t n = 0;
};

Stamped stamped_of(const uint8_t* payload, uint32_t length, bool stamps) {
  Stamped s;
  if (length < PORTLOG_STAMPED_RECORD_HEAD_SIZE) return s;
  StampedRecord r;
  std::memcpy(&r, payload, sizeof r);
  s.seconds = stamps ? r.seconds : 0;
  s.microseconds = stamps ? r.microseconds : 0;
  s.length = r.length;
  s.data = payload + PORTLOG_STAMPED_RECORD_HEAD_SIZE;
  const uint32_t copied = length - PORTLOG_STAMPED_RECORD_HEAD_SIZE;
  s.n = r.length < copied ? r.length : copied;
  return s;
}

void stamped_text(Line& out, const Stamped& s) {
  (out << "raw ").dec(s.seconds).ch('.').dec(s.microseconds, 6).ch(' ').dec(s.length);
  if (s.n > 0) out.ch(' ').hex(s.data, s.n);
}

void stamped_json(Line& out, const Stamped& s) {
  out.number(",\"seconds\":", s.seconds)
      .number(",\"microseconds\":", s.microseconds)
      .number(",\"length\":", s.length)
      .bytes(",\"data\":", s.data, s.n);
}

// " TEXT" for a text that is not empty.
void tail(Line& out, std::string_view text, bool high) {
  if (!text.empty()) out.ch(' ').escaped(text, high);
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

uint32_t protocol_of(const std::string& name) {
  if (name == "common") return PORTLOG_PROTOCOL_COMMON;
  if (name == "soc") return PORTLOG_PROTOCOL_SOC;
  if (name == "host") return PORTLOG_PROTOCOL_HOST;
  if (name == "diag") return PORTLOG_PROTOCOL_DIAG;
  return 0;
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

void InputDecoder::feed(const uint8_t* data, size_t n, bool end, int64_t time_us, std::string& out,
                        std::string& diagnostics) {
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
  const uint32_t flags = end ? PORTLOG_DECODE_END : 0;
  uint32_t size = uint32_t(batch_.size() * 8);
  portlog_decode_result r;
  do {
    if (portlog_stream_decode(stream_, data, uint32_t(n), flags, batch_.data(), size, &r) !=
        PORTLOG_OK)
      throw std::bad_alloc();
    data += r.taken;
    n -= r.taken;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(batch_.data());
    for (uint32_t used = 0; used < r.written;) {
      portlog_entry h;
      std::memcpy(&h, p + used, sizeof h);
      const uint8_t* payload = p + used + PORTLOG_ENTRY_HEAD_SIZE;
      if (view_.sink != nullptr) {
        shown_.clear();
        shown_diagnostic_.clear();
        show(h, payload, shown_, shown_diagnostic_);
        view_.sink->record(h, payload, shown_.empty() ? shown_diagnostic_ : shown_);
      } else {
        show(h, payload, out, diagnostics);
      }
      used += h.size;
    }
    if (r.needed > size) {
      batch_.resize(r.needed / 8 + 1);
      size = uint32_t(batch_.size() * 8);
    }
  } while (r.more || n > 0);
}

void InputDecoder::show(const portlog_entry& h, const uint8_t* payload, std::string& out,
                        std::string& diagnostics) {
  const bool text = view_.format == Format::kText;
  const bool high = view_.terminal;
  const std::string_view body = chars(payload, h.length);
  // A text line starts with the time and the input's name; a JSON object has
  // them after its kind.
  auto line_start = [&](Line& l) {
    if (view_.clock != Clock::kNone) l.put(time_text_).ch(' ');
    if (!view_.name.empty()) l.ch('[').put(view_.name) << "] ";
  };
  auto object_start = [&](Line& l, std::string_view kind) {
    (l << "{\"kind\":\"").put(kind) << "\"";
    if (!view_.name.empty()) l.text(",\"input\":", view_.name);
    if (view_.clock == Clock::kUtc) (l << ",\"received\":\"").put(time_text_).ch('"');
    if (view_.clock == Clock::kRelative) (l << ",\"received\":").put(time_text_);
    l.number(",\"offset\":", h.offset);
  };

  if (h.kind == PORTLOG_ENTRY_DIAGNOSTIC) {
    if (view_.filter.quiet) return;
    std::string_view said = body;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.remove_suffix(1);
    {
      Line d(diagnostics);
      line_start(d);
      (d << "offset ").dec(h.offset) << ": ";
      d.escaped(said, false).ch('\n');
    }
    if (text) return;
    Line j(out);
    object_start(j, "diagnostic");
    j.number(",\"code\":", h.code) << ",\"reason\":";
    if (h.v.diagnostic.reason == 0)
      j << "null";
    else
      j.ch('"').put(reason_name(h.v.diagnostic.reason)).ch('"');
    j.number(",\"dropped\":", h.wire_length) << ",\"values\":[";
    const uint32_t count = h.v.diagnostic.value_count < 3 ? h.v.diagnostic.value_count : 3;
    for (uint32_t i = 0; i < count; ++i) {
      if (i > 0) j.ch(',');
      if (h.v.diagnostic.signed_values & (1u << i))
        j.dec(int32_t(h.v.diagnostic.values[i]));
      else
        j.dec(h.v.diagnostic.values[i]);
    }
    j.ch(']').text(",\"text\":", body) << "}\n";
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
  const bool output = (h.written & kWrittenOutput) != 0;
  Line l(out);

  if (text) {
    line_start(l);
    const char* color = view_.color ? color_of(traits.level) : nullptr;
    if (color != nullptr) l.put(color, std::strlen(color));
    if (reject) {
      (l << "reject ").dec(h.result);
      if (h.length > 0) (l << " raw ").hex(payload, h.length);
    } else {
      switch (protocol_) {
        case PORTLOG_PROTOCOL_COMMON: {
          const portlog_common_values& v = h.v.common;
          uint64_t lead;
          std::memcpy(&lead, v.lead, sizeof lead);
          l.escaped(chars(&v.tag, sizeof v.tag), high).ch(' ').hex_number(lead, 16);
          tail(l, body, high);
          break;
        }
        case PORTLOG_PROTOCOL_SOC: {
          const portlog_soc_values& v = h.v.soc;
          if (h.kind == PORTLOG_ENTRY_DATA)
            ((l << "data ").dec(v.frame_kind) << " 0x").hex_number(v.value8, 8).ch(' ');
          else
            l.escaped(soc_name(v.tag), high).ch(':').hex_number(v.tag.value, 2).ch(' ');
          l.hex_number(v.value0, 16).ch(' ').dec(v.value20).ch(' ').dec(v.value23).ch(' ');
          l.dec(v.value22);
          if (h.kind != PORTLOG_ENTRY_DATA)
            tail(l, body, high);
          else if (h.length > 0)
            l.ch(' ').hex(payload, h.length);
          break;
        }
        case PORTLOG_PROTOCOL_HOST: {
          const portlog_host_values& v = h.v.host;
          if (h.kind == PORTLOG_ENTRY_TIME) {
            l.escaped(body, high);
          } else if (h.kind == PORTLOG_ENTRY_EVENT && v.flow == 0xFF) {
            (l << "event ff value=0x").hex_number(v.ff_value, 8);
          } else if (h.kind == PORTLOG_ENTRY_EVENT) {
            l << (v.flow == 0xFD ? "event fd " : "event fe ");
            (l.hex_number(v.flow == 0xFD ? v.fd_byte : v.fe_byte, 2) << " count=").dec(v.count);
            if (!output && v.count > 0)
              l << " (no bytes)";
            else if (h.length > 0)
              l.ch(' ').hex(payload, h.length);
          } else if (h.kind == PORTLOG_ENTRY_LOG || h.kind == PORTLOG_ENTRY_RAW) {
            l.escaped(chars(&v.tag, sizeof v.tag), high).ch(' ').dec(v.value4).ch(' ');
            l.dec(v.value6).ch(' ');
            trace_column(l, v.trace_id);
            if (h.kind == PORTLOG_ENTRY_RAW)
              stamped_text(l.ch(' '), stamped_of(payload, h.length, view_.stamps));
            else
              tail(l, body, high);
          } else {
            (l << "other ").dec(h.result);
          }
          break;
        }
        default: {
          const portlog_diag_values& v = h.v.diag;
          if (h.kind == PORTLOG_ENTRY_OTHER) {
            l << "other (not a diag log frame)";
            break;
          }
          l.escaped(chars(&v.tag, sizeof v.tag), high).ch(' ').hex_number(v.word0, 8).ch(' ');
          l.hex_number(v.word12, 8).ch(' ');
          trace_column(l, v.trace_id);
          if (h.kind == PORTLOG_ENTRY_RAW)
            stamped_text(l.ch(' '), stamped_of(payload, h.length, view_.stamps));
          else
            tail(l, body, high);
        }
      }
    }
    if (color != nullptr) l << "\x1b[0m";
    l.ch('\n');
    return;
  }

  object_start(l, kind_name(h.kind));
  (l.number(",\"wireLength\":", h.wire_length) << ",\"result\":").dec(h.result);
  if (reject) {
    if (protocol_ == PORTLOG_PROTOCOL_COMMON) {
      if (h.length > 0)
        l.bytes(",\"raw\":", payload, h.length);
      else
        l << ",\"raw\":null";
    }
    l << "}\n";
    return;
  }
  switch (protocol_) {
    case PORTLOG_PROTOCOL_COMMON: {
      const portlog_common_values& v = h.v.common;
      l.bytes(",\"lead\":", v.lead, sizeof v.lead).text(",\"tag\":", chars(&v.tag, sizeof v.tag));
      l.text(",\"text\":", body);
      break;
    }
    case PORTLOG_PROTOCOL_SOC: {
      const portlog_soc_values& v = h.v.soc;
      l.number(",\"value0\":", v.value0).number(",\"value20\":", v.value20);
      if (h.kind == PORTLOG_ENTRY_DATA) {
        l.number(",\"value23\":", v.value23).number(",\"value22\":", v.value22);
        l.number(",\"frameKind\":", v.frame_kind).number(",\"value8\":", v.value8);
        l.bytes(",\"data\":", payload, h.length);
      } else {
        l.text(",\"tag\":", soc_name(v.tag)).number(",\"tagLength\":", v.tag.length);
        l.number(",\"tagValue\":", v.tag.value).number(",\"value23\":", v.value23);
        l.number(",\"value22\":", v.value22).number(",\"frameKind\":", v.frame_kind);
        l.text(",\"text\":", body);
      }
      break;
    }
    case PORTLOG_PROTOCOL_HOST: {
      const portlog_host_values& v = h.v.host;
      if (h.kind == PORTLOG_ENTRY_TIME) {
        l.text(",\"text\":", body);
      } else if (h.kind == PORTLOG_ENTRY_EVENT) {
        l.number(",\"flow\":", v.flow).number(",\"fdByte\":", v.fd_byte);
        l.number(",\"feByte\":", v.fe_byte).number(",\"count\":", v.count);
        l.number(",\"ffFlag\":", v.ff_flag);
        if (v.flow == 0xFF)
          l.number(",\"ffValue\":", v.ff_value);
        else
          l << ",\"ffValue\":null";
        if (output)
          l.bytes(",\"data\":", payload, h.length);
        else
          l << ",\"data\":null";
      } else if (h.kind == PORTLOG_ENTRY_LOG || h.kind == PORTLOG_ENTRY_RAW) {
        l.number(",\"value6\":", v.value6).number(",\"value4\":", v.value4);
        l.text(",\"tag\":", chars(&v.tag, sizeof v.tag)).number(",\"traceId\":", v.trace_id);
        if (h.kind == PORTLOG_ENTRY_RAW)
          stamped_json(l, stamped_of(payload, h.length, view_.stamps));
        else
          l.text(",\"text\":", body);
      }
      break;
    }
    default: {
      const portlog_diag_values& v = h.v.diag;
      if (h.kind == PORTLOG_ENTRY_OTHER) {
        l.number(",\"notDiag\":", v.not_diag);
        break;
      }
      l.number(",\"word12\":", v.word12).number(",\"word0\":", v.word0);
      l.text(",\"tag\":", chars(&v.tag, sizeof v.tag)).number(",\"traceId\":", v.trace_id);
      if (h.kind == PORTLOG_ENTRY_RAW)
        stamped_json(l, stamped_of(payload, h.length, view_.stamps));
      else
        l.text(",\"text\":", body);
    }
  }
  l << "}\n";
}

uint64_t entries_of(const portlog_ledger& l) {
  uint64_t n = 0;
  for (uint32_t k = 1; k < PORTLOG_ENTRY_KINDS; ++k)
    if (k != PORTLOG_ENTRY_REJECT && k != PORTLOG_ENTRY_DIAGNOSTIC) n += l.records[k];
  return n;
}

std::string summary(const portlog_ledger& l) {
  std::string s =
      "read " + std::to_string(l.fed) + " bytes: " + std::to_string(entries_of(l)) + " entries";
  // " (ITEM, ...)" for the items that are not empty.
  auto list = [&s](auto&& items) {
    std::string inner = items();
    if (!inner.empty()) s += " (" + inner + ")";
  };
  list([&] {
    std::string inner;
    // Alphabetical: data, event, log, other, raw, time.
    for (const uint32_t k : {PORTLOG_ENTRY_DATA, PORTLOG_ENTRY_EVENT, PORTLOG_ENTRY_LOG,
                             PORTLOG_ENTRY_OTHER, PORTLOG_ENTRY_RAW, PORTLOG_ENTRY_TIME})
      if (l.records[k] != 0)
        inner += (inner.empty() ? "" : ", ") + std::string(kind_name(k)) + " " +
                 std::to_string(l.records[k]);
    return inner;
  });
  s += ", " + std::to_string(l.records[PORTLOG_ENTRY_REJECT]) + " rejects";
  list([&] {
    std::string inner;
    // Class 0 (misaligned common-log frames) first, then by code ascending.
    auto item = [&](uint32_t c, const std::string& name) {
      if (l.rejects[c] == 0) return;
      inner += (inner.empty() ? "" : ", ") + name + " x" + std::to_string(l.rejects[c]) + " " +
               std::to_string(l.reject_bytes[c]) + " bytes";
    };
    item(0, "misaligned");
    for (uint32_t c = PORTLOG_REJECT_CLASSES - 1; c >= 1; --c) item(c, "-" + std::to_string(c));
    return inner;
  });
  s += ", " + std::to_string(l.dropped) + " bytes dropped";
  list([&] {
    std::string inner;
    for (uint32_t r = 1; r < PORTLOG_DROP_REASONS; ++r)
      if (l.drops[r] != 0)
        inner += (inner.empty() ? "" : ", ") + std::string(reason_name(r)) + " x" +
                 std::to_string(l.drops[r]) + " " + std::to_string(l.drop_bytes[r]) + " bytes";
    return inner;
  });
  s += ", " + std::to_string(l.records[PORTLOG_ENTRY_DIAGNOSTIC]) + " diagnostics";
  if (l.pending != 0) s += ", " + std::to_string(l.pending) + " bytes pending";
  return s;
}

}  // namespace portlog::cli
