// The records of a stream, shown as text lines or JSON objects; the ledger
// as the summary.
#include "records.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace portlog::cli {
namespace {

constexpr uint32_t kWrittenOutput = 1u << 3;  // the export wrote its output area

std::string_view reason_name(uint32_t reason) {
  static const char* const kNames[PORTLOG_DROP_REASONS] = {
      "", "junk", "no-head", "lost-end", "flag", "too-long", "check-pass", "reset", "truncated"};
  return reason < PORTLOG_DROP_REASONS ? kNames[reason] : "";
}

std::string_view chars(const void* p, size_t n) {
  return {static_cast<const char*>(p), n};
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

}  // namespace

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

std::string_view soc_name(const SocSourceTag& tag) {
  size_t length = tag.length == 0 ? 0 : size_t(tag.length) - 1;
  if (length > sizeof tag.name) length = sizeof tag.name;
  return chars(tag.name, length);
}

void entry_text(Line& l, uint32_t protocol, const portlog_entry& h, const uint8_t* payload,
                bool high, bool stamps) {
  const std::string_view body = chars(payload, h.length);
  const bool output = (h.written & kWrittenOutput) != 0;
  if (h.kind == PORTLOG_ENTRY_REJECT) {
    (l << "reject ").dec(h.result);
    if (h.length > 0) (l << " raw ").hex(payload, h.length);
    return;
  }
  switch (protocol) {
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
          stamped_text(l.ch(' '), stamped_of(payload, h.length, stamps));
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
        stamped_text(l.ch(' '), stamped_of(payload, h.length, stamps));
      else
        tail(l, body, high);
    }
  }
}

void entry_json(Line& l, uint32_t protocol, const portlog_entry& h, const uint8_t* payload,
                bool stamps) {
  const std::string_view body = chars(payload, h.length);
  const bool output = (h.written & kWrittenOutput) != 0;
  const bool reject = h.kind == PORTLOG_ENTRY_REJECT;
  (l.number(",\"wireLength\":", h.wire_length) << ",\"result\":").dec(h.result);
  if (reject) {
    if (protocol == PORTLOG_PROTOCOL_COMMON) {
      if (h.length > 0)
        l.bytes(",\"raw\":", payload, h.length);
      else
        l << ",\"raw\":null";
    }
    l << "}\n";
    return;
  }
  switch (protocol) {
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
          stamped_json(l, stamped_of(payload, h.length, stamps));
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
        stamped_json(l, stamped_of(payload, h.length, stamps));
      else
        l.text(",\"text\":", body);
    }
  }
  l << "}\n";
}

void diagnostic_text(Line& l, const portlog_entry& h, const uint8_t* payload) {
  std::string_view said = chars(payload, h.length);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.remove_suffix(1);
  (l << "offset ").dec(h.offset) << ": ";
  l.escaped(said, false).ch('\n');
}

void diagnostic_json(Line& j, const portlog_entry& h, const uint8_t* payload) {
  const std::string_view body = chars(payload, h.length);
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
