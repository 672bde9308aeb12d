#include "report_data.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "output.h"

namespace portlog::cli {
namespace {

constexpr char kLevels[] = "NEWIDV";
constexpr uint8_t kNoLevel = 6;

void put_varint(std::string& out, uint64_t v) {
  char buf[10];
  size_t n = 0;
  while (v >= 0x80) {
    buf[n++] = char(uint8_t(v) | 0x80);
    v >>= 7;
  }
  buf[n++] = char(v);
  out.append(buf, n);
}

uint64_t zigzag(int64_t v) {
  return (uint64_t(v) << 1) ^ uint64_t(v >> 63);
}

void put_u32(std::string& out, uint32_t v) {
  const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.append(bytes, 4);
}

std::string_view trimmed_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A time as a JSON member's value: a number, or null.
void time_value(Line& j, int64_t us) {
  if (us == ReportData::kNoTime)
    j << "null";
  else
    j.dec(us);
}

}  // namespace

ReportData::ReportData(std::vector<ReportInput> inputs, Emit emit, size_t piece_bytes)
    : emit_(std::move(emit)), piece_bytes_(piece_bytes) {
  for (ReportInput& about : inputs) inputs_.push_back({std::move(about)});
}

void ReportData::arrival(size_t input, int64_t time_us) {
  input_ = input;
  time_us_ = time_us;
  if (time_us == kNoTime) return;
  host_time_ = true;
  Input& in = inputs_[input];
  if (in.first_us == kNoTime) in.first_us = time_us;
  in.last_us = time_us;
}

void ReportData::record(const portlog_entry& h, const uint8_t* payload, std::string_view shown) {
  if (h.kind == PORTLOG_ENTRY_DIAGNOSTIC || h.kind == PORTLOG_ENTRY_REJECT) {
    note(h, trimmed_line(shown));
    return;
  }
  std::string_view line = trimmed_line(shown);
  size_t text_at = 0;
  if (h.kind == PORTLOG_ENTRY_LOG) {
    scratch_.clear();
    Line(scratch_).escaped({reinterpret_cast<const char*>(payload), h.length}, true);
    text_at = scratch_.size() < line.size() ? line.size() - scratch_.size() : line.size();
  }
  const EntryFacts facts = facts_of(inputs_[input_].about.protocol, h);
  const char* level = facts.level == 0 ? nullptr : std::strchr(kLevels, facts.level);
  Input& in = inputs_[input_];
  const int64_t time = time_us_ == kNoTime ? 0 : time_us_;
  put_varint(columns_[0], zigzag(time - piece_time_));
  piece_time_ = time;
  put_varint(columns_[1], input_);
  columns_[2].push_back(char(level == nullptr || *level == '\0' ? kNoLevel : level - kLevels));
  columns_[3].push_back(char(h.kind));
  put_varint(columns_[4], facts.tag.empty() ? 0 : tag_index(facts.tag) + 1);
  put_varint(columns_[5], zigzag(int64_t(h.offset - in.piece_offset)));
  in.piece_offset = h.offset;
  put_varint(columns_[6], line.size());
  put_varint(columns_[7], text_at);
  lines_.append(line);
  ++in.entries;
  ++rows_;
  if (++piece_rows_ == UINT32_MAX || lines_.size() >= piece_bytes_) flush_piece();
}

size_t ReportData::tag_index(std::string_view tag) {
  scratch_.clear();
  Line(scratch_).escaped(tag, true);
  for (size_t i = tags_.size(); i-- > 0;)
    if (tags_[i] == scratch_) return i;
  tags_.push_back(scratch_);
  return tags_.size() - 1;
}

void ReportData::note(const portlog_entry& h, std::string_view line) {
  if (!notes_.empty()) notes_ += ",\n";
  Line j(notes_);
  const bool reject = h.kind == PORTLOG_ENTRY_REJECT;
  j.number("{\"row\":", rows_).number(",\"input\":", input_);
  (j << ",\"kind\":\"").put(reject ? "reject" : "diagnostic").ch('"');
  (j << ",\"class\":\"").put(class_name(class_of(h))).ch('"');
  (j << ",\"code\":").dec(reject ? int64_t(h.result) : int64_t(h.code));
  j.number(",\"offset\":", h.offset) << ",\"time\":";
  time_value(j, time_us_);
  j.number(",\"bytes\":", h.wire_length) << ",\"reason\":";
  if (!reject && h.v.diagnostic.reason != 0)
    j.text("", reason_name(h.v.diagnostic.reason));
  else
    j << "null";
  j.text(",\"text\":", line).ch('}');
}

void ReportData::link_event(size_t input, int64_t time_us, uint64_t offset, std::string_view what) {
  if (!events_.empty()) events_ += ",\n";
  Line j(events_);
  j.number("{\"input\":", input) << ",\"time\":";
  time_value(j, time_us);
  j.number(",\"offset\":", offset).number(",\"row\":", rows_).text(",\"what\":", what).ch('}');
}

void ReportData::ended(size_t input, const portlog_ledger& ledger) {
  inputs_[input].ledger = ledger;
}

void ReportData::flush_piece() {
  if (piece_rows_ == 0) return;
  std::string columns;
  size_t size = 4;
  for (const std::string& c : columns_) size += 4 + c.size();
  columns.reserve(size);
  put_u32(columns, piece_rows_);
  for (std::string& c : columns_) {
    put_u32(columns, uint32_t(c.size()));
    columns += c;
    c.clear();
  }
  std::string lines;
  lines.swap(lines_);
  lines_.reserve(lines.capacity());
  piece_rows_ = 0;
  piece_time_ = 0;
  for (Input& in : inputs_) in.piece_offset = 0;
  emit_(std::move(columns), std::move(lines));
}

namespace {

void ledger_json(Line& j, const portlog_ledger& l) {
  j.number("{\"fed\":", l.fed).number(",\"decoded\":", l.decoded);
  j.number(",\"rejected\":", l.rejected).number(",\"dropped\":", l.dropped);
  j.number(",\"pending\":", l.pending) << ",\"kinds\":{";
  bool first = true;
  for (uint32_t k = 1; k < PORTLOG_ENTRY_KINDS; ++k) {
    if (l.records[k] == 0) continue;
    if (!first) j.ch(',');
    j.json(kind_name(k)).ch(':').dec(l.records[k]);
    first = false;
  }
  j << "},\"rejects\":[";
  first = true;
  for (uint32_t c = 0; c < PORTLOG_REJECT_CLASSES; ++c) {
    if (l.rejects[c] == 0) continue;
    const std::string code = c == 0 ? "misaligned" : "-" + std::to_string(c);
    if (!first) j.ch(',');
    j.text("{\"code\":", code).number(",\"count\":", l.rejects[c]);
    j.number(",\"bytes\":", l.reject_bytes[c]).ch('}');
    first = false;
  }
  j << "],\"drops\":[";
  first = true;
  for (uint32_t r = 1; r < PORTLOG_DROP_REASONS; ++r) {
    if (l.drops[r] == 0) continue;
    if (!first) j.ch(',');
    j.text("{\"reason\":", reason_name(r));
    j.number(",\"count\":", l.drops[r]).number(",\"bytes\":", l.drop_bytes[r]).ch('}');
    first = false;
  }
  j << "]}";
}

}  // namespace

std::string ReportData::finish(std::string_view title) {
  flush_piece();
  std::string meta;
  {
    Line j(meta);
    j.text("{\"title\":", title).text(",\"version\":", PORTLOG_VERSION);
    (j << ",\"hostTime\":").put(host_time_ ? "true" : "false");
    j.number(",\"entries\":", rows_) << ",\n\"inputs\":[";
    for (size_t i = 0; i < inputs_.size(); ++i) {
      const Input& in = inputs_[i];
      if (i > 0) j << ",\n";
      j.text("{\"name\":", in.about.name);
      j.text(",\"protocol\":", protocol_name(in.about.protocol)) << ",\"catalogue\":";
      if (in.about.catalogue.empty()) {
        j << "null";
      } else {
        j.text("{\"name\":", in.about.catalogue)
            .number(",\"entries\":", in.about.catalogue_entries);
        j.text(",\"fingerprint\":", in.about.fingerprint).ch('}');
      }
      j.number(",\"entries\":", in.entries) << ",\"first\":";
      time_value(j, in.first_us);
      j << ",\"last\":";
      time_value(j, in.last_us);
      j.text(",\"summary\":", summary(in.ledger)) << ",\"ledger\":";
      ledger_json(j, in.ledger);
      j.ch('}');
    }
    j << "],\n\"tags\":[";
    for (size_t i = 0; i < tags_.size(); ++i) (i == 0 ? j : j.ch(',')).json(tags_[i]);
    j << "],\n\"notes\":[";
  }
  meta += notes_;
  meta += "],\n\"events\":[";
  meta += events_;
  meta += "]}\n";
  return meta;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t i = 0, o = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
    out[o] = kDigits[v >> 18];
    out[o + 1] = kDigits[v >> 12 & 63];
    out[o + 2] = kDigits[v >> 6 & 63];
    out[o + 3] = kDigits[v & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t v = uint32_t(p[i]) << 16 | (two ? uint32_t(p[i + 1]) << 8 : 0);
    out[o] = kDigits[v >> 18];
    out[o + 1] = kDigits[v >> 12 & 63];
    if (two) out[o + 2] = kDigits[v >> 6 & 63];
  }
  return out;
}

std::string pack_piece(std::string_view bytes, int level) {
  uLongf size = compressBound(uLong(bytes.size()));
  std::string packed(size, '\0');
  const int r = compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                          reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), level);
  if (r == Z_MEM_ERROR) throw std::bad_alloc();
  if (r != Z_OK) throw std::runtime_error("zlib could not compress a piece of the report");
  packed.resize(size);
  return base64(packed);
}

}  // namespace portlog::cli
