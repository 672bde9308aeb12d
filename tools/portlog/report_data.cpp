/*
 * Gathers decoded records into the data of the report page. arrival() sets the current input and
 * time, and record() then files each record as a table row, a note or a link event under them.
 * Rows are packed into columns, with their lines in a separate text, and leave through emit_ in
 * pieces that can each be unpacked alone. Notes and events are kept as JSON text until finish(),
 * which sends the last piece and returns the metadata; each input's ledger must have been given to
 * ended() before that. The functions at the end compress a piece and encode it as text.
 */
#include "report_data.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "json.h"
#include "records.h"

namespace portlog::cli {
namespace {

// Written in the level column for an entry without a level; other values there are positions in
// PORTLOG_LEVELS.
constexpr uint8_t kNoLevel = 6;

// Seven bits a byte, lowest first, with the top bit set on all but the last: 300 becomes AC 02.
// Ten bytes are enough for 64 bits.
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

// The length of a text escaped onto a line as on a terminal: CR, LF, TAB and
// backslash in two characters, every other byte outside 0x20-0x7E in four
// (\xHH), the rest as they are.
struct EscapedLengths {
  uint8_t of[256];
  constexpr EscapedLengths() : of() {
    for (int c = 0; c < 256; ++c) of[c] = c < 0x20 || c > 0x7E ? 4 : 1;
    // Must follow the loop, which has given CR, LF and TAB four characters and the backslash one.
    of[uint8_t('\r')] = of[uint8_t('\n')] = of[uint8_t('\t')] = of[uint8_t('\\')] = 2;
  }
};
constexpr EscapedLengths kEscaped;

// "a", LF and the byte 0x01 take 1 + 2 + 4 = 7 characters.
size_t escaped_length(const uint8_t* p, size_t n) {
  size_t length = 0;
  for (size_t i = 0; i < n; ++i) length += kEscaped.of[p[i]];
  return length;
}

// Keeps small differences short in either direction: 0, -1, 1, -2 become 0, 1, 2, 3. A plain cast
// would make -1 a ten-byte varint.
uint64_t zigzag(int64_t v) {
  return (uint64_t(v) << 1) ^ uint64_t(v >> 63);
}

// Lowest byte first whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
void put_u32(std::string& out, uint32_t v) {
  const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.append(bytes, 4);
}

// A time as a JSON member: a number, or null.
void time_member(Json& j, std::string_view key, int64_t us) {
  if (us == ReportData::kNoTime)
    j.key(key).raw("null");
  else
    j.signed_number(key, us);
}

// A name of the library's as a JSON member: a string, or null for none.
void name_member(Json& j, std::string_view key, uint32_t what, int32_t code) {
  const char* name = portlog_name(what, code);
  if (name == nullptr)
    j.key(key).raw("null");
  else
    j.text(key, name);
}

}  // namespace

ReportData::ReportData(std::vector<ReportInput> inputs, Emit emit, size_t piece_bytes)
    : emit_(std::move(emit)), piece_bytes_(piece_bytes) {
  for (ReportInput& about : inputs) inputs_.push_back({std::move(about)});
  text_.format = PORTLOG_FORMAT_TEXT;
  text_.flags = PORTLOG_RENDER_TERMINAL;  // lines in ASCII: every other byte escaped
}

void ReportData::arrival(size_t input, int64_t time_us) {
  input_ = input;
  time_us_ = time_us;
  // Without host time the input's first and last times stay unset, and they appear as null in the
  // metadata.
  if (time_us == kNoTime) return;
  host_time_ = true;
  Input& in = inputs_[input];
  if (in.first_us == kNoTime) in.first_us = time_us;
  in.last_us = time_us;
}

// The view points into line_, so it is valid only until the next call. The line break is cut off,
// as the lines' lengths are stored instead.
std::string_view ReportData::line_of(const portlog_entry& h) {
  line_.clear();
  line_.render(h, text_);
  std::string_view line = line_.text();
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// Only a link uses the time passed in; rows and notes take that of the current arrival. Without
// host time the decoder was fed 0, so the link is given kNoTime here.
void ReportData::record(const portlog_entry& h, int64_t time_us, RenderArea&) {
  if (h.kind == PORTLOG_ENTRY_DIAGNOSTIC || h.kind == PORTLOG_ENTRY_REJECT)
    note(h);
  else if (h.kind == PORTLOG_ENTRY_LINK)
    link(h, time_us_ == kNoTime ? kNoTime : time_us);
  else
    row(h);
}

void ReportData::row(const portlog_entry& h) {
  // A log entry's line ends in its text, escaped; where that starts.
  const std::string_view line = line_of(h);
  size_t text_at = 0;
  if (h.kind == PORTLOG_ENTRY_LOG) {
    // The text's start is found from the line's end: a line of 50 characters whose text is "ab"
    // and LF, 4 when escaped, has it at 46. The text is read from right behind the head, so `h`
    // must lie in front of its payload and not be a copy of the head alone.
    const size_t text =
        escaped_length(reinterpret_cast<const uint8_t*>(&h) + PORTLOG_ENTRY_HEAD_SIZE, h.length);
    text_at = text < line.size() ? line.size() - text : line.size();
  }
  portlog_traits traits;
  portlog_entry_traits(&h, &traits);
  // Level 0 is sorted out first, because strchr would find it at the string's closing zero.
  const char* level = traits.level == 0 ? nullptr : std::strchr(PORTLOG_LEVELS, int(traits.level));
  const std::string_view source(reinterpret_cast<const char*>(traits.source), traits.source_length);
  Input& in = inputs_[input_];
  const int64_t time = time_us_ == kNoTime ? 0 : time_us_;
  // Times are stored as differences: 1000, 1250, 1240 become 1000, 250, -10. The first row of a
  // piece is measured from 0.
  put_varint(columns_[0], zigzag(time - piece_time_));
  piece_time_ = time;
  put_varint(columns_[1], input_);
  columns_[2].push_back(char(level == nullptr ? kNoLevel : level - PORTLOG_LEVELS));
  columns_[3].push_back(char(h.kind));
  // 0 means no source, so tag numbers are stored one higher.
  put_varint(columns_[4], source.empty() ? 0 : tag_index(source) + 1);
  // Measured from the previous row of the same input, as the inputs' rows may be mixed in one
  // piece.
  put_varint(columns_[5], zigzag(int64_t(h.offset - in.piece_offset)));
  in.piece_offset = h.offset;
  put_varint(columns_[6], line.size());
  put_varint(columns_[7], text_at);
  lines_.append(line);
  ++in.entries;
  ++rows_;
  // A piece closes once its lines reach the size limit, so it can exceed that by part of a line.
  // The test on the row count keeps the 32-bit counter from wrapping.
  if (++piece_rows_ == UINT32_MAX || lines_.size() >= piece_bytes_) flush_piece();
}

size_t ReportData::tag_index(std::string_view tag) {
  // Searched from the newest tag back. Tags are never removed or moved, so numbers in pieces
  // already sent stay right.
  for (size_t i = tags_.size(); i-- > 0;)
    if (tags_[i] == tag) return i;
  tags_.emplace_back(tag);
  return tags_.size() - 1;
}

void ReportData::note(const portlog_entry& h) {
  const bool reject = h.kind == PORTLOG_ENTRY_REJECT;
  const std::string_view line = line_of(h);
  if (!notes_.empty()) notes_ += ",\n";
  Json j(notes_);
  // "row" is the number of rows filed so far, which places the note between the rows before and
  // after it.
  j.open('{').number("row", rows_).number("input", input_);
  j.text("kind", reject ? "reject" : "diagnostic");
  if (reject) {
    j.text("class", portlog_name(PORTLOG_NAME_CLASS, PORTLOG_CLASS_REJECT));
    j.signed_number("code", h.result);
    // Reject codes are negative and their names are looked up by class: -3 asks for name 3, and a
    // result of 0 or more for name 0.
    name_member(j, "name", PORTLOG_NAME_REJECT, h.result < 0 ? -h.result : 0);
  } else {
    name_member(j, "class", PORTLOG_NAME_CLASS, h.v.diagnostic.diag_class);
    j.number("code", h.code);
    name_member(j, "name", PORTLOG_NAME_DIAGNOSTIC, h.code);
  }
  j.number("offset", h.offset);
  time_member(j, "time", time_us_);
  j.number("bytes", reject ? h.wire_length : h.v.diagnostic.dropped);
  name_member(j, "reason", PORTLOG_NAME_DROP, reject ? 0 : h.v.diagnostic.reason);
  j.text("text", line).close('}');
}

void ReportData::link(const portlog_entry& h, int64_t time_us) {
  if (!events_.empty()) events_ += ",\n";
  Json j(events_);
  j.open('{').number("input", input_);
  time_member(j, "time", time_us);
  j.number("offset", h.offset).number("row", rows_);
  name_member(j, "what", PORTLOG_NAME_LINK, h.code);
  const auto* detail = reinterpret_cast<const char*>(&h) + PORTLOG_ENTRY_HEAD_SIZE;
  j.text("detail", {detail, h.length}).close('}');
}

void ReportData::ended(size_t input, const portlog_ledger& ledger) {
  inputs_[input].ledger = ledger;
}

// Layout of the columns: the row count, then for each column its byte length and its bytes, with
// the numbers as 32-bit values.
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
  // The swap left lines_ without its buffer; reserving the same room spares the next piece from
  // growing step by step.
  lines_.reserve(lines.capacity());
  piece_rows_ = 0;
  // The bases of the differences go back to zero, so a piece can be read without the ones before
  // it.
  piece_time_ = 0;
  for (Input& in : inputs_) in.piece_offset = 0;
  // Called last, when the state is already that of a new piece.
  emit_(std::move(columns), std::move(lines));
}

namespace {

void ledger_json(Json& j, const portlog_ledger& l) {
  j.open("ledger", '{').number("fed", l.fed).number("decoded", l.decoded);
  j.number("rejected", l.rejected).number("dropped", l.dropped).number("pending", l.pending);
  j.open("kinds", '{');
  for (uint32_t k = 1; k < PORTLOG_ENTRY_KINDS; ++k)
    if (l.records[k] != 0) j.number(portlog_name(PORTLOG_NAME_KIND, int32_t(k)), l.records[k]);
  j.close('}').open("rejects", '[');
  // Rejects start at class 0, which is a real class here, while kinds and drop reasons start at 1.
  // Entries with a zero count are left out.
  for (uint32_t c = 0; c < PORTLOG_REJECT_CLASSES; ++c) {
    if (l.rejects[c] == 0) continue;
    j.element().open('{').text("code", portlog_name(PORTLOG_NAME_REJECT, int32_t(c)));
    j.number("count", l.rejects[c]).number("bytes", l.reject_bytes[c]).close('}');
  }
  j.close(']').open("drops", '[');
  for (uint32_t r = 1; r < PORTLOG_DROP_REASONS; ++r) {
    if (l.drops[r] == 0) continue;
    j.element().open('{').text("reason", portlog_name(PORTLOG_NAME_DROP, int32_t(r)));
    j.number("count", l.drops[r]).number("bytes", l.drop_bytes[r]).close('}');
  }
  j.close(']').close('}');
}

void input_json(Json& j, const ReportInput& about, const portlog_ledger& ledger, uint64_t entries,
                int64_t first_us, int64_t last_us) {
  j.element().open('{').text("name", about.name);
  j.text("protocol", portlog_name(PORTLOG_NAME_PROTOCOL, int32_t(about.protocol)));
  if (about.catalogue.empty()) {
    j.key("catalogue").raw("null");
  } else {
    j.open("catalogue", '{').text("name", about.catalogue);
    j.number("entries", about.catalogue_entries).text("fingerprint", about.fingerprint).close('}');
  }
  j.number("entries", entries);
  time_member(j, "first", first_us);
  time_member(j, "last", last_us);
  j.text("summary", summary(ledger));
  ledger_json(j, ledger);
  j.close('}');
}

}  // namespace

std::string ReportData::finish(std::string_view title) {
  // Comes first, so that the remaining rows are sent before the metadata that counts them is
  // returned.
  flush_piece();
  std::string meta;
  Json j(meta);
  j.open('{').text("title", title).text("version", PORTLOG_VERSION);
  j.key("hostTime").raw(host_time_ ? "true" : "false").number("entries", rows_);
  j.open("inputs", '[');
  for (const Input& in : inputs_) {
    // Written straight into the text that `j` also appends to; JSON allows a line break between
    // values.
    meta += '\n';
    input_json(j, in.about, in.ledger, in.entries, in.first_us, in.last_us);
  }
  j.close(']').open("tags", '[');
  for (const std::string& tag : tags_) j.element().string(tag);
  // The notes and events are already JSON objects joined by commas, so they go in raw. Writing
  // them as strings would escape them a second time.
  j.close(']').key("notes").raw("[").raw(notes_).raw("],\n\"events\":[").raw(events_);
  j.raw("]}\n");
  return meta;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Four characters for every three bytes begun, all '=' at first, so the padding is whatever is
  // not overwritten: one byte gives 4 characters, the last two still '='.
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
    // One or two bytes are left. "M" alone gives "TQ==", as its 8 bits fill one digit and the top
    // of a second.
    const uint32_t v = uint32_t(p[i]) << 16 | (two ? uint32_t(p[i + 1]) << 8 : 0);
    out[o] = kDigits[v >> 18];
    out[o + 1] = kDigits[v >> 12 & 63];
    if (two) out[o + 2] = kDigits[v >> 6 & 63];
  }
  return out;
}

std::string pack_piece(std::string_view bytes, int level) {
  // compress2 reads `size` as the room available and sets it to the length used, so the string is
  // cut to it afterwards.
  uLongf size = compressBound(uLong(bytes.size()));
  std::string packed(size, '\0');
  const int r = compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                          reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), level);
  // Lack of memory is thrown as its own type, so a caller can tell it from other zlib failures.
  if (r == Z_MEM_ERROR) throw std::bad_alloc();
  if (r != Z_OK) throw std::runtime_error("zlib could not compress a piece of the report");
  packed.resize(size);
  return base64(packed);
}

}  // namespace portlog::cli
