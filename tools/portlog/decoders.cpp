// The call-again loop of each protocol's decoder, and how its entries read.
#include <cstring>

#include "decode.h"
#include "portlog.h"
#include "text_area.h"

namespace portlog::cli {
namespace {

// Takes the tag's bytes as they lie in memory, blanks and NULs included, so callers put the result
// through escape_text before it enters a line.
std::string tag_text(const SourceTag& tag) {
  return std::string(reinterpret_cast<const char*>(&tag), PORTLOG_SOURCE_TAG_SIZE);
}

// Pads with zeros to at least `digits` and cuts nothing: 0x2a with 8 digits gives 0000002a. A
// 64-bit value has at most 16 hex digits.
std::string hex_number(uint64_t v, int digits) {
  char s[24];
  std::snprintf(s, sizeof s, "%0*llx", digits, static_cast<unsigned long long>(v));
  return s;
}

// " TEXT" for a text line, nothing for an empty text.
std::string tail(const std::string& text) {
  return text.empty() ? std::string() : " " + escape_text(text);
}

std::string trace_column(uint32_t id) {
  return id == 0 ? "-" : "0x" + hex_number(id, 8);
}

// A rejected frame or packet that leaves nothing else to show.
void plain_reject(EntrySink& sink, int32_t r) {
  JsonLine j;
  j.number("result", r);
  sink.reject(r, "reject " + std::to_string(r), j);
}

// The StampedRecord in `out` (result r >= 16): its fields and payload.
void stamped_record(const TextArea& out, int32_t r, const DecoderOptions& options, JsonLine& j,
                    std::string& line) {
  StampedRecord record;
  std::memcpy(&record, out.bytes(), sizeof record);
  // Callers have checked that r covers the head, else this would wrap round. The payload shown is
  // the smaller of what was copied and what the record claims: with a 16 byte head, r = 40 leaves
  // 24 bytes, and a length of 100 shows those 24 while the length printed stays 100.
  const uint32_t copied = uint32_t(r) - PORTLOG_STAMPED_RECORD_HEAD_SIZE;
  const uint32_t n = record.length < copied ? record.length : copied;
  const uint32_t seconds = options.stamps ? record.seconds : 0;
  const uint32_t microseconds = options.stamps ? record.microseconds : 0;
  const uint8_t* data = out.bytes() + PORTLOG_STAMPED_RECORD_HEAD_SIZE;
  j.unsigned_number("seconds", seconds)
      .unsigned_number("microseconds", microseconds)
      .unsigned_number("length", record.length)
      .bytes("data", data, n);
  // Three numbers of up to ten digits with the text between them need 37 bytes at most, the final
  // NUL included.
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "raw %u.%06u %u", unsigned(seconds), unsigned(microseconds),
                unsigned(record.length));
  line += stamp;
  if (n > 0) line += " " + hex(data, n);
}

// Turns each result into one sink call: 0 ends the feed, a negative one is a reject, a positive
// one a log entry. The outputs are members that the next call may overwrite, so they are shown
// before it.
class CommonDecoder : public StreamDecoder {
 public:
  void feed(const uint8_t* data, uint32_t count, EntrySink& sink) override {
    for (;;) {
      const int32_t r = pyCommonlogAnalyze(data, count, text_.arm(), lead_, &tag_, raw_.data());
      // The bytes are handed over once. Later turns pass none and ask for what else they held;
      // passing them again would decode them twice.
      data = nullptr;
      count = 0;
      if (r == 0) return;
      if (r < 0) {
        reject(r, sink);
        continue;
      }
      // The line shows the lead as one number in the machine's byte order, the object its bytes as
      // they came: on a little-endian machine 01 followed by seven zero bytes reads
      // 0000000000000001.
      uint64_t lead;
      std::memcpy(&lead, lead_, sizeof lead);
      const std::string tag = tag_text(tag_);
      const std::string text = text_.text(r);
      JsonLine j;
      j.number("result", r)
          .bytes("lead", lead_, sizeof lead_)
          .field("tag", tag)
          .field("text", text);
      sink.entry("log", escape_text(tag) + " " + hex_number(lead, 16) + tail(text), j);
    }
  }

 private:
  void reject(int32_t r, EntrySink& sink) {
    JsonLine j;
    j.number("result", r);
    std::string line = "reject " + std::to_string(r);
    if (r == PORTLOG_COMMON_BAD_FRAME) {
      // This code is no byte count, so there is nothing to show; the key stays, as null.
      j.null("raw");
    } else {
      // A misaligned frame: raw holds its -r bytes.
      size_t n = size_t(uint32_t(0) - uint32_t(r));
      // Negated above in unsigned arithmetic, since -r would overflow for the least int32_t: r =
      // -12 gives 12. The cap keeps a larger count from reading past the buffer.
      if (n > raw_.size()) n = raw_.size();
      j.bytes("raw", raw_.data(), n);
      line += " raw " + hex(raw_.data(), n);
    }
    sink.reject(r, line, j);
  }

  TextArea text_;
  std::vector<uint8_t> raw_ = std::vector<uint8_t>(PORTLOG_COMMON_RAW_CAPACITY);
  uint8_t lead_[PORTLOG_COMMON_LEAD_SIZE] = {};
  SourceTag tag_ = {};
};

// A result of 0 is also an empty frame: the header outputs are preset, and a
// 0 with any of them changed is a frame (those outputs are written for every
// frame that passed its check). Only an empty frame whose header holds all
// 128 preset bits would pass for nothing decoded.
class SocDecoder : public StreamDecoder {
 public:
  void feed(const uint8_t* data, uint32_t count, EntrySink& sink) override {
    for (;;) {
      // Set again before each call: the members still hold the last frame's header, which would
      // differ from the presets and make a final 0 look like a frame, so the loop would not end.
      value0_ = kPreset0;
      value20_ = kPreset20;
      value22_ = kPreset22;
      value23_ = kPreset23;
      kind_ = kPresetKind;
      // These two take no part in the test below; they are cleared so that no value of an earlier
      // frame shows in this one.
      value8_ = 0;
      tag_ = {};
      const int32_t r =
          pySoclogAnalyze(data, count, reinterpret_cast<uint8_t*>(text_.arm()), &value0_, &value20_,
                          &tag_, &value23_, &value22_, &kind_, &value8_);
      data = nullptr;
      count = 0;
      if (r < 0) {
        plain_reject(sink, r);
        continue;
      }
      // One changed field is enough: an empty frame whose value20 is 7 differs from 0xC35A and
      // goes on as an entry, though r is 0.
      const bool written = value0_ != kPreset0 || value20_ != kPreset20 || value22_ != kPreset22 ||
                           value23_ != kPreset23 || kind_ != kPresetKind;
      if (r == 0 && !written) return;
      const std::string header = hex_number(value0_, 16) + " " + std::to_string(value20_) + " " +
                                 std::to_string(value23_) + " " + std::to_string(value22_);
      JsonLine j;
      j.number("result", r).unsigned_number("value0", value0_).unsigned_number("value20", value20_);
      // The kind chooses the layout: any but 0 is shown as bytes with value8, and 0 as text under
      // a source tag.
      if (kind_ != 0) {
        size_t n = size_t(r);
        if (n > PORTLOG_TEXT_CAPACITY) n = PORTLOG_TEXT_CAPACITY;
        j.unsigned_number("value23", value23_)
            .unsigned_number("value22", value22_)
            .unsigned_number("frameKind", kind_)
            .unsigned_number("value8", value8_)
            .bytes("data", text_.bytes(), n);
        sink.entry("data",
                   "data " + std::to_string(kind_) + " 0x" + hex_number(value8_, 8) + " " + header +
                       (n > 0 ? " " + hex(text_.bytes(), n) : ""),
                   j);
      } else {
        const std::string text = r == 0 ? std::string() : text_.text(r, true);
        // The stored length counts one more than the name: 6 gives 5 characters. 0 is handled
        // first, as 0 - 1 would wrap, and a longer one stops at the end of the name field. The
        // object still gets the length as stored.
        size_t length = tag_.length == 0 ? 0 : size_t(tag_.length) - 1;
        if (length > sizeof tag_.name) length = sizeof tag_.name;
        const std::string name(reinterpret_cast<const char*>(tag_.name), length);
        j.field("tag", name)
            .unsigned_number("tagLength", tag_.length)
            .unsigned_number("tagValue", tag_.value)
            .unsigned_number("value23", value23_)
            .unsigned_number("value22", value22_)
            .unsigned_number("frameKind", kind_)
            .field("text", text);
        sink.entry("log",
                   escape_text(name) + ":" + hex_number(tag_.value, 2) + " " + header + tail(text),
                   j);
      }
    }
  }

 private:
  // No preset is 0, so a header of zeros counts as written too.
  static constexpr uint64_t kPreset0 = 0x5AC3A5F00FA53CA5ull;
  static constexpr uint16_t kPreset20 = 0xC35A;
  static constexpr uint8_t kPreset22 = 0xA6;
  static constexpr uint8_t kPreset23 = 0x5C;
  static constexpr uint32_t kPresetKind = 0xF00DA55Au;

  TextArea text_;
  uint64_t value0_ = 0;
  uint16_t value20_ = 0;
  SocSourceTag tag_ = {};
  uint8_t value23_ = 0, value22_ = 0;
  uint32_t kind_ = 0, value8_ = 0;
};

// Trace entries are told from events by their tag: it is cleared before
// each call and written only for trace entries.
class HostDecoder : public StreamDecoder {
 public:
  explicit HostDecoder(const DecoderOptions& options) : options_(options) {}

  void feed(const uint8_t* data, uint32_t count, EntrySink& sink) override {
    for (;;) {
      tag_ = {};
      const int32_t r = pyAnalyzeHost(data, count, reinterpret_cast<uint8_t*>(out_.arm()), &value6_,
                                      &value4_, &tag_, &trace_id_, &need_more_, &time_flag_,
                                      &ff_flag_, &fd_byte_, &fe_byte_, &count_, &ff_value_);
      data = nullptr;
      count = 0;
      // This flag ends the feed, and it is read before r: here a 0 is no end, and with no flag or
      // slash set it becomes an "other" entry.
      if (need_more_ != 0) return;
      if (r < 0) {
        plain_reject(sink, r);
      } else if (time_flag_ != 0) {
        const std::string line(out_.data(), size_t(r) < PORTLOG_HOST_TIME_LINE_CAPACITY
                                                ? size_t(r)
                                                : PORTLOG_HOST_TIME_LINE_CAPACITY - 1);
        JsonLine j;
        j.number("result", r).field("text", line);
        sink.entry("time", escape_text(line), j);
      } else if (ff_flag_ != 0 || (tag_.slash != '/' && r == 1)) {
        // A result of 1 with a slash in the tag is left to the next branch, as a trace entry. A
        // set ff flag is taken first, whatever the tag holds.
        event(r, sink);
      } else if (tag_.slash == '/') {
        trace_entry(r, sink);
      } else {
        JsonLine j;
        j.number("result", r);
        sink.entry("other", "other " + std::to_string(r), j);
      }
    }
  }

 private:
  void trace_entry(int32_t r, EntrySink& sink) {
    const std::string tag = tag_text(tag_);
    JsonLine j;
    j.number("result", r)
        .unsigned_number("value6", value6_)
        .unsigned_number("value4", value4_)
        .field("tag", tag)
        .unsigned_number("traceId", trace_id_);
    std::string line = escape_text(tag) + " " + std::to_string(value4_) + " " +
                       std::to_string(value6_) + " " + trace_column(trace_id_);
    // The id alone is not enough: with fewer bytes than a head there is no record to read, and the
    // entry is shown as text.
    if (trace_id_ == PORTLOG_RAW_RECORD_ID && r >= int32_t(PORTLOG_STAMPED_RECORD_HEAD_SIZE)) {
      line += " ";
      stamped_record(out_, r, options_, j, line);
      sink.entry("raw", line, j);
      return;
    }
    const std::string text = out_.text(r);
    j.field("text", text);
    sink.entry("log", line + tail(text), j);
  }

  // 0xFD and 0xFE events are told apart by their byte at offset 4 when it is
  // not 0; an 0xFD event that carries its count alone copies nothing, which
  // the area's marker shows. Otherwise the flow stays open (null).
  void event(int32_t r, EntrySink& sink) {
    JsonLine j;
    j.number("result", r);
    std::string line = "event ";
    if (ff_flag_ != 0) {
      j.unsigned_number("flow", 0xFF)
          .unsigned_number("fdByte", fd_byte_)
          .unsigned_number("feByte", fe_byte_)
          .unsigned_number("count", count_)
          .unsigned_number("ffFlag", ff_flag_)
          .unsigned_number("ffValue", ff_value_)
          .null("data");
      sink.entry("event", line + "ff value=0x" + hex_number(ff_value_, 8), j);
      return;
    }
    // 0 stands for undecided. When both bytes are set, fd is taken.
    int flow = 0;
    if (fd_byte_ != 0)
      flow = 0xFD;
    else if (fe_byte_ != 0)
      flow = 0xFE;
    // An 0xFE event always copies its bytes; an 0xFD event not when it
    // carries its count alone.
    const bool copied = count_ > 0 && (flow == 0xFE || !out_.unchanged(count_));
    // Both bytes are 0 here, yet a count with nothing copied can only be an 0xFD event: count 5
    // and an untouched area read "fd 00 count=5 (no bytes)".
    if (flow == 0 && count_ > 0 && !copied) flow = 0xFD;
    if (flow == 0)
      j.null("flow");
    else
      j.unsigned_number("flow", uint64_t(flow));
    j.unsigned_number("fdByte", fd_byte_)
        .unsigned_number("feByte", fe_byte_)
        .unsigned_number("count", count_)
        .unsigned_number("ffFlag", ff_flag_)
        .null("ffValue");
    line += flow == 0xFD ? "fd " : flow == 0xFE ? "fe " : "fd/fe ";
    line += hex_number(flow == 0xFE ? fe_byte_ : fd_byte_, 2) + " count=" + std::to_string(count_);
    if (count_ > 0 && !copied) {
      j.null("data");
      line += " (no bytes)";
    } else {
      j.bytes("data", out_.bytes(), count_);
      if (count_ > 0) line += " " + hex(out_.bytes(), count_);
    }
    sink.entry("event", line, j);
  }

  DecoderOptions options_;
  TextArea out_;
  uint32_t value6_ = 0, value4_ = 0, trace_id_ = 0, ff_value_ = 0;
  SourceTag tag_ = {};
  uint8_t need_more_ = 0, time_flag_ = 0, ff_flag_ = 0, fd_byte_ = 0, fe_byte_ = 0;
  uint16_t count_ = 0;
};

// Runs like the host decoder without its events, and with 0 as the end of a feed. Frames flagged
// by not_diag_ show the flag alone; the others become raw or log entries by their trace id and
// size.
class DiagDecoder : public StreamDecoder {
 public:
  explicit DiagDecoder(const DecoderOptions& options) : options_(options) {}

  void feed(const uint8_t* data, uint32_t count, EntrySink& sink) override {
    for (;;) {
      const int32_t r = pyAnalyzeDiag(data, count, reinterpret_cast<uint8_t*>(out_.arm()), &word12_,
                                      &word0_, &tag_, &trace_id_, &not_diag_);
      data = nullptr;
      count = 0;
      if (r == 0) return;
      if (r < 0) {
        plain_reject(sink, r);
        continue;
      }
      JsonLine j;
      j.number("result", r);
      // Tested before the tag and words are read: they are not reset between calls, so they are
      // taken only from a diag log frame.
      if (not_diag_ != 0) {
        j.unsigned_number("notDiag", not_diag_);
        sink.entry("other", "other (not a diag log frame)", j);
        continue;
      }
      const std::string tag = tag_text(tag_);
      j.unsigned_number("word12", word12_)
          .unsigned_number("word0", word0_)
          .field("tag", tag)
          .unsigned_number("traceId", trace_id_);
      std::string line = escape_text(tag) + " " + hex_number(word0_, 8) + " " +
                         hex_number(word12_, 8) + " " + trace_column(trace_id_);
      if (trace_id_ == PORTLOG_RAW_RECORD_ID && r >= int32_t(PORTLOG_STAMPED_RECORD_HEAD_SIZE)) {
        line += " ";
        stamped_record(out_, r, options_, j, line);
        sink.entry("raw", line, j);
        continue;
      }
      const std::string text = out_.text(r);
      j.field("text", text);
      sink.entry("log", line + tail(text), j);
    }
  }

 private:
  DecoderOptions options_;
  TextArea out_;
  uint32_t word12_ = 0, word0_ = 0, trace_id_ = 0, not_diag_ = 0;
  SourceTag tag_ = {};
};

}  // namespace

// Matches the name exactly, case included; any other gives null, which the caller must test. Only
// the host and diag decoders take options, as only they show stamped records.
std::unique_ptr<StreamDecoder> make_decoder(const std::string& protocol,
                                            const DecoderOptions& options) {
  if (protocol == "common") return std::make_unique<CommonDecoder>();
  if (protocol == "soc") return std::make_unique<SocDecoder>();
  if (protocol == "host") return std::make_unique<HostDecoder>(options);
  if (protocol == "diag") return std::make_unique<DiagDecoder>(options);
  return nullptr;
}

}  // namespace portlog::cli
