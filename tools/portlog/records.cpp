// The records of a stream, shown as text lines or JSON objects; the ledger
// as the summary.
#include <cstring>
#include <new>
#include <string_view>

#include "decode.h"
#include "output.h"

namespace portlog::cli {
namespace {

constexpr uint32_t kWrittenOutput = 1u << 3;  // the export wrote its output area
constexpr char kLevels[] = "NEWIDV";

const char* kind_name(uint32_t kind) {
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

const char* reason_name(uint32_t reason) {
  static const char* const kNames[PORTLOG_DROP_REASONS] = {
      "", "junk", "no-head", "lost-end", "flag", "too-long", "check-pass", "reset", "truncated"};
  return reason < PORTLOG_DROP_REASONS ? kNames[reason] : "";
}

// Appends the start of a JSON member, `,"name":`, given whole (the object is
// open already).
void key(std::string& out, std::string_view member) {
  out.append(member.data(), member.size());
}
void number(std::string& out, std::string_view name, uint64_t v) {
  key(out, name);
  append_decimal(out, v);
}
void text_member(std::string& out, std::string_view name, std::string_view text) {
  key(out, name);
  append_json_string(out, text);
}
void bytes_member(std::string& out, std::string_view name, const uint8_t* p, size_t n) {
  key(out, name);
  out += '"';
  append_hex(out, p, n);
  out += '"';
}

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
void trace_column(std::string& out, uint32_t id) {
  if (id == 0) {
    out += '-';
    return;
  }
  out += "0x";
  append_hex_number(out, id, 8);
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

void stamped_text(std::string& out, const Stamped& s) {
  out += "raw ";
  append_decimal(out, uint64_t(s.seconds));
  out += '.';
  const size_t at = out.size();
  append_decimal(out, uint64_t(s.microseconds));
  out.insert(at, 6 - (out.size() - at), '0');
  out += ' ';
  append_decimal(out, uint64_t(s.length));
  if (s.n > 0) {
    out += ' ';
    append_hex(out, s.data, s.n);
  }
}

void stamped_json(std::string& out, const Stamped& s) {
  number(out, ",\"seconds\":", s.seconds);
  number(out, ",\"microseconds\":", s.microseconds);
  number(out, ",\"length\":", s.length);
  bytes_member(out, ",\"data\":", s.data, s.n);
}

// " TEXT" for a text that is not empty.
void tail(std::string& out, std::string_view text, bool high) {
  if (text.empty()) return;
  out += ' ';
  append_escaped(out, text, high);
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

void two(std::string& out, unsigned v) {
  out += char('0' + v / 10);
  out += char('0' + v % 10);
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
    if (view_.clock == Clock::kUtc) {
      const int64_t seconds = time_us >= 0 ? time_us / 1000000 : (time_us - 999999) / 1000000;
      const int64_t micro = time_us - seconds * 1000000;
      const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
      const int64_t in_day = seconds - days * 86400;
      int64_t y;
      unsigned m, d;
      civil(days, y, m, d);
      append_decimal(time_text_, y);
      time_text_ += '-';
      two(time_text_, m);
      time_text_ += '-';
      two(time_text_, d);
      time_text_ += 'T';
      two(time_text_, unsigned(in_day / 3600));
      time_text_ += ':';
      two(time_text_, unsigned(in_day / 60 % 60));
      time_text_ += ':';
      two(time_text_, unsigned(in_day % 60));
      time_text_ += '.';
      const size_t at = time_text_.size();
      append_decimal(time_text_, micro);
      time_text_.insert(at, 6 - (time_text_.size() - at), '0');
      time_text_ += 'Z';
    } else {
      const int64_t since = time_us > view_.start_us ? time_us - view_.start_us : 0;
      append_decimal(time_text_, since / 1000000);
      time_text_ += '.';
      const size_t at = time_text_.size();
      append_decimal(time_text_, since % 1000000);
      time_text_.insert(at, 6 - (time_text_.size() - at), '0');
    }
  }
  time_us_ = time_us;
  const uint32_t flags = end ? PORTLOG_DECODE_END : 0;
  uint32_t size = uint32_t(batch_.size() * 8);
  portlog_decode_result r;
  do {
    const uint32_t count = uint32_t(n);
    if (portlog_stream_decode(stream_, data, count, flags, batch_.data(), size, &r) != PORTLOG_OK)
      throw std::bad_alloc();
    data += r.taken;
    n -= r.taken;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(batch_.data());
    for (uint32_t used = 0; used < r.written;) {
      portlog_entry h;
      std::memcpy(&h, p + used, sizeof h);
      show(h, p + used + PORTLOG_ENTRY_HEAD_SIZE, out, diagnostics);
      used += h.size;
    }
    if (r.needed > size) {
      batch_.resize(r.needed / 8 + 1);
      size = uint32_t(batch_.size() * 8);
    }
  } while (r.more || n > 0);
}

void InputDecoder::prefix(std::string& out) {
  if (view_.clock != Clock::kNone) {
    out += time_text_;
    out += ' ';
  }
  if (!view_.name.empty()) {
    out += '[';
    out += view_.name;
    out += "] ";
  }
}

void InputDecoder::json_prefix(std::string& out) {
  if (!view_.name.empty()) text_member(out, ",\"input\":", view_.name);
  if (view_.clock == Clock::kUtc) text_member(out, ",\"received\":", time_text_);
  if (view_.clock == Clock::kRelative) {
    key(out, ",\"received\":");
    out += time_text_;
  }
}

void InputDecoder::show(const portlog_entry& h, const uint8_t* payload, std::string& out,
                        std::string& diagnostics) {
  const bool text = view_.format == Format::kText;
  const bool high = view_.terminal;
  if (h.kind == PORTLOG_ENTRY_DIAGNOSTIC) {
    if (view_.filter.quiet) return;
    std::string_view line = chars(payload, h.length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    prefix(diagnostics);
    diagnostics += "offset ";
    append_decimal(diagnostics, h.offset);
    diagnostics += ": ";
    append_escaped(diagnostics, line, false);
    diagnostics += '\n';
    if (text) return;
    out += "{\"kind\":\"diagnostic\"";
    json_prefix(out);
    number(out, ",\"offset\":", h.offset);
    number(out, ",\"code\":", h.code);
    key(out, ",\"reason\":");
    if (h.v.diagnostic.reason == 0) {
      out += "null";
    } else {
      append_json_string(out, reason_name(h.v.diagnostic.reason));
    }
    number(out, ",\"dropped\":", h.wire_length);
    key(out, ",\"values\":");
    out += '[';
    const uint32_t count = h.v.diagnostic.value_count < 3 ? h.v.diagnostic.value_count : 3;
    for (uint32_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      append_decimal(out, uint64_t(h.v.diagnostic.values[i]));
    }
    out += ']';
    text_member(out, ",\"text\":", chars(payload, h.length));
    out += "}\n";
    return;
  }
  const bool reject = h.kind == PORTLOG_ENTRY_REJECT;
  if (reject && view_.filter.quiet) return;
  const Traits traits = reject ? Traits{} : traits_of(protocol_, h, payload);
  if (!reject && !kept(view_.filter, traits)) return;
  const std::string_view body = chars(payload, h.length);
  const bool output = (h.written & kWrittenOutput) != 0;
  // Room for the longest line of the record: every payload byte escaped.
  out.reserve(out.size() + 512 + view_.name.size() + 6 * size_t(h.length));

  if (text) {
    prefix(out);
    const char* color = view_.color ? color_of(traits.level) : nullptr;
    if (color != nullptr) out += color;
    if (reject) {
      out += "reject ";
      append_decimal(out, int64_t(h.result));
      if (h.length > 0) {
        out += " raw ";
        append_hex(out, payload, h.length);
      }
    } else {
      switch (protocol_) {
        case PORTLOG_PROTOCOL_COMMON: {
          const portlog_common_values& v = h.v.common;
          uint64_t lead;
          std::memcpy(&lead, v.lead, sizeof lead);
          append_escaped(out, chars(&v.tag, sizeof v.tag), high);
          out += ' ';
          append_hex_number(out, lead, 16);
          tail(out, body, high);
          break;
        }
        case PORTLOG_PROTOCOL_SOC: {
          const portlog_soc_values& v = h.v.soc;
          if (h.kind == PORTLOG_ENTRY_DATA) {
            out += "data ";
            append_decimal(out, uint64_t(v.frame_kind));
            out += " 0x";
            append_hex_number(out, v.value8, 8);
            out += ' ';
          } else {
            append_escaped(out, soc_name(v.tag), high);
            out += ':';
            append_hex_number(out, v.tag.value, 2);
            out += ' ';
          }
          append_hex_number(out, v.value0, 16);
          out += ' ';
          append_decimal(out, uint64_t(v.value20));
          out += ' ';
          append_decimal(out, uint64_t(v.value23));
          out += ' ';
          append_decimal(out, uint64_t(v.value22));
          if (h.kind == PORTLOG_ENTRY_DATA) {
            if (h.length > 0) {
              out += ' ';
              append_hex(out, payload, h.length);
            }
          } else {
            tail(out, body, high);
          }
          break;
        }
        case PORTLOG_PROTOCOL_HOST: {
          const portlog_host_values& v = h.v.host;
          if (h.kind == PORTLOG_ENTRY_TIME) {
            append_escaped(out, body, high);
          } else if (h.kind == PORTLOG_ENTRY_EVENT) {
            if (v.flow == 0xFF) {
              out += "event ff value=0x";
              append_hex_number(out, v.ff_value, 8);
            } else {
              out += v.flow == 0xFD ? "event fd " : "event fe ";
              append_hex_number(out, v.flow == 0xFD ? v.fd_byte : v.fe_byte, 2);
              out += " count=";
              append_decimal(out, uint64_t(v.count));
              if (!output && v.count > 0) {
                out += " (no bytes)";
              } else if (h.length > 0) {
                out += ' ';
                append_hex(out, payload, h.length);
              }
            }
          } else if (h.kind == PORTLOG_ENTRY_LOG || h.kind == PORTLOG_ENTRY_RAW) {
            append_escaped(out, chars(&v.tag, sizeof v.tag), high);
            out += ' ';
            append_decimal(out, uint64_t(v.value4));
            out += ' ';
            append_decimal(out, uint64_t(v.value6));
            out += ' ';
            trace_column(out, v.trace_id);
            if (h.kind == PORTLOG_ENTRY_RAW) {
              out += ' ';
              stamped_text(out, stamped_of(payload, h.length, view_.stamps));
            } else {
              tail(out, body, high);
            }
          } else {
            out += "other ";
            append_decimal(out, int64_t(h.result));
          }
          break;
        }
        default: {
          const portlog_diag_values& v = h.v.diag;
          if (h.kind == PORTLOG_ENTRY_OTHER) {
            out += "other (not a diag log frame)";
            break;
          }
          append_escaped(out, chars(&v.tag, sizeof v.tag), high);
          out += ' ';
          append_hex_number(out, v.word0, 8);
          out += ' ';
          append_hex_number(out, v.word12, 8);
          out += ' ';
          trace_column(out, v.trace_id);
          if (h.kind == PORTLOG_ENTRY_RAW) {
            out += ' ';
            stamped_text(out, stamped_of(payload, h.length, view_.stamps));
          } else {
            tail(out, body, high);
          }
        }
      }
    }
    if (color != nullptr) out += "\x1b[0m";
    out += '\n';
    return;
  }

  out += "{\"kind\":\"";
  out += kind_name(h.kind);
  out += '"';
  json_prefix(out);
  number(out, ",\"offset\":", h.offset);
  number(out, ",\"wireLength\":", h.wire_length);
  key(out, ",\"result\":");
  append_decimal(out, int64_t(h.result));
  if (reject) {
    if (protocol_ == PORTLOG_PROTOCOL_COMMON) {
      if (h.length > 0) {
        bytes_member(out, ",\"raw\":", payload, h.length);
      } else {
        key(out, ",\"raw\":");
        out += "null";
      }
    }
    out += "}\n";
    return;
  }
  switch (protocol_) {
    case PORTLOG_PROTOCOL_COMMON: {
      const portlog_common_values& v = h.v.common;
      bytes_member(out, ",\"lead\":", v.lead, sizeof v.lead);
      text_member(out, ",\"tag\":", chars(&v.tag, sizeof v.tag));
      text_member(out, ",\"text\":", body);
      break;
    }
    case PORTLOG_PROTOCOL_SOC: {
      const portlog_soc_values& v = h.v.soc;
      number(out, ",\"value0\":", v.value0);
      number(out, ",\"value20\":", v.value20);
      if (h.kind == PORTLOG_ENTRY_DATA) {
        number(out, ",\"value23\":", v.value23);
        number(out, ",\"value22\":", v.value22);
        number(out, ",\"frameKind\":", v.frame_kind);
        number(out, ",\"value8\":", v.value8);
        bytes_member(out, ",\"data\":", payload, h.length);
      } else {
        text_member(out, ",\"tag\":", soc_name(v.tag));
        number(out, ",\"tagLength\":", v.tag.length);
        number(out, ",\"tagValue\":", v.tag.value);
        number(out, ",\"value23\":", v.value23);
        number(out, ",\"value22\":", v.value22);
        number(out, ",\"frameKind\":", v.frame_kind);
        text_member(out, ",\"text\":", body);
      }
      break;
    }
    case PORTLOG_PROTOCOL_HOST: {
      const portlog_host_values& v = h.v.host;
      if (h.kind == PORTLOG_ENTRY_TIME) {
        text_member(out, ",\"text\":", body);
      } else if (h.kind == PORTLOG_ENTRY_EVENT) {
        number(out, ",\"flow\":", v.flow);
        number(out, ",\"fdByte\":", v.fd_byte);
        number(out, ",\"feByte\":", v.fe_byte);
        number(out, ",\"count\":", v.count);
        number(out, ",\"ffFlag\":", v.ff_flag);
        key(out, ",\"ffValue\":");
        if (v.flow == 0xFF)
          append_decimal(out, uint64_t(v.ff_value));
        else
          out += "null";
        if (output) {
          bytes_member(out, ",\"data\":", payload, h.length);
        } else {
          key(out, ",\"data\":");
          out += "null";
        }
      } else if (h.kind == PORTLOG_ENTRY_LOG || h.kind == PORTLOG_ENTRY_RAW) {
        number(out, ",\"value6\":", v.value6);
        number(out, ",\"value4\":", v.value4);
        text_member(out, ",\"tag\":", chars(&v.tag, sizeof v.tag));
        number(out, ",\"traceId\":", v.trace_id);
        if (h.kind == PORTLOG_ENTRY_RAW)
          stamped_json(out, stamped_of(payload, h.length, view_.stamps));
        else
          text_member(out, ",\"text\":", body);
      }
      break;
    }
    default: {
      const portlog_diag_values& v = h.v.diag;
      if (h.kind == PORTLOG_ENTRY_OTHER) {
        number(out, ",\"notDiag\":", v.not_diag);
        break;
      }
      number(out, ",\"word12\":", v.word12);
      number(out, ",\"word0\":", v.word0);
      text_member(out, ",\"tag\":", chars(&v.tag, sizeof v.tag));
      number(out, ",\"traceId\":", v.trace_id);
      if (h.kind == PORTLOG_ENTRY_RAW)
        stamped_json(out, stamped_of(payload, h.length, view_.stamps));
      else
        text_member(out, ",\"text\":", body);
    }
  }
  out += "}\n";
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
