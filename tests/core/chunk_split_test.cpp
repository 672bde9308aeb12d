// A stream of valid frames or packets decodes to the entries it was built
// from, whatever its split into chunks: for each of the four protocols,
// random mixes of every kind of entry, with flag, escape and start bytes in
// their values, fed whole, in chunks of 1, 2, 3, 7, 64 and 4096 bytes and in
// random splits, with the call-again loop driven as a caller does. And what a
// split costs after damage, as the header's recovery paragraphs state it.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encode.h"
#include "library_state.h"
#include "samples.h"

namespace portlog::test {
namespace {

using encode::ArgBlock;
using encode::ByteVec;
using encode::source_word;

// What the decoders' output areas are preset with.
constexpr uint8_t kUnwritten = 0xEE;

using Chunks = std::vector<size_t>;  // chunk lengths, in order, covering the stream
using Entries = std::vector<std::string>;

// A stream and the entries it must decode to, each described as a string.
struct Stream {
  ByteVec bytes;
  // One string for each entry, in stream order. A builder and its decoder spell the strings alike,
  // so a change to one side's format needs the same change on the other.
  Entries entries;
};

// The C library's own formatting is the reference for the decoders' text. The result must stay
// below 512 characters, because vsnprintf returns the full length even when the buffer held less.
std::string printf_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buf[512];
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return std::string(buf, size_t(n));
}

// Shows a value byte by byte as it lies in memory, not as a number: on a little-endian machine the
// 16-bit value 0x1234 comes out as "3412". Builder and decoder both go through here, so the order
// cancels out.
std::string hex(const void* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += printf_text("%02x", static_cast<const uint8_t*>(p)[i]);
  return out;
}

// Takes the length from the caller, so a NUL among the bytes is kept and does not end the string.
std::string str(const void* p, size_t n) {
  return std::string(static_cast<const char*>(p), n);
}

// The source of all random choices. Each draw advances the one generator, so adding, removing or
// reordering draws changes everything that follows for a given seed.
class Mix {
 public:
  explicit Mix(uint32_t seed) : rng_(seed) {}
  // Gives 0 to n - 1; n must not be 0, since it is the divisor.
  uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
  uint32_t u32() { return uint32_t(rng_()); }
  uint64_t u64() { return (uint64_t(u32()) << 32) | u32(); }
  // A byte other than NUL. The bytes that the protocols treat specially come
  // often: flags, escapes, start bytes, their codes. Line ends (which a SoC
  // text loses at its end), '%' and the byte the tests preset output areas
  // with never come.
  uint8_t byte() {
    static const uint8_t special[] = {0x7E, 0x7D, 0xA5, 0xA6, 0xAD, 0x01, 0x02, 0x5E, 0x5D};
    // One draw in three takes a special byte. The others take 1 to 255, which leaves out NUL by
    // construction, and are repeated until the byte is not an excluded one.
    if (below(3) == 0) return special[below(sizeof special)];
    for (;;) {
      const uint8_t b = uint8_t(below(255) + 1);
      if (b != '\r' && b != '\n' && b != '%' && b != kUnwritten) return b;
    }
  }
  ByteVec bytes(size_t n) {
    ByteVec v(n);
    for (auto& b : v) b = byte();
    return v;
  }
  // A string of 0 to `most` bytes without a NUL.
  std::string text(size_t most) {
    // The added 1 makes `most` itself a possible length, and 0 stays possible, so empty texts do
    // turn up.
    const ByteVec v = bytes(below(uint32_t(most) + 1));
    return str(v.data(), v.size());
  }
  // Four capital letters hold no flag, escape or slash.
  std::string name() {
    std::string n;
    for (int i = 0; i < 4; ++i) n += char('A' + below(26));
    return n;
  }

 private:
  std::mt19937 rng_;
};

// ---- Common log ----------------------------------------------------------

Stream common_stream(Mix& mix) {
  Stream s;
  for (int i = 0; i < 40; ++i) {
    // Setting these bits leaves the low byte one of 0x7D, 0x7F, 0xFD and 0xFF, and the next one of
    // 0x7E, 0x7F, 0xFE and 0xFF, so escapes are needed in the lead far more often than chance
    // would give.
    const uint64_t lead = mix.u64() | 0x7E7D;
    const std::string name = mix.name();
    const uint32_t source = source_word(name);
    ByteVec frame;
    std::string text;
    // What the decoder returns when the text comes out empty: the frame's length without the 12
    // bytes in front of the text. It stays 0 in the first case below, whose text always holds its
    // fixed characters.
    uint32_t empty_length = 0;
    switch (mix.below(3)) {
      case 0: {
        const uint32_t a = mix.u32(), b = mix.u32();
        const uint64_t c = mix.u64();
        const std::string t = mix.text(20);
        // The value b goes in twice, once for %u and once for %#x, because each conversion takes
        // its own argument.
        frame = encode::common_frame(lead, source, "n=%d u=%u x=%#x ll=%lld s=%s",
                                     ArgBlock().u32(a).u32(b).u32(b).u64(c).counted(t));
        text = printf_text("n=%d u=%u x=%#x ll=%" PRId64 " s=%s", int32_t(a), b, b, int64_t(c),
                           t.c_str());
        break;
      }
      case 1: {
        const std::string t = mix.text(60);
        frame = encode::common_frame(lead, source, "%s", ArgBlock().counted(t));
        text = t;
        // The 4 is the text area of "%s", two characters and a NUL padded to four bytes; the
        // argument block, which here holds an empty string, comes on top.
        empty_length = uint32_t(4 + encode::ArgBlock().counted(t).bytes().size());
        break;
      }
      default: {
        // A text with no conversion renders as itself.
        const std::string format = mix.text(30);
        frame = encode::common_frame(lead, source, format, {});
        text = format;
        empty_length = uint32_t(encode::text_area(format).size());
        break;
      }
    }
    s.bytes.insert(s.bytes.end(), frame.begin(), frame.end());
    // The same number has to be expected that the decoder returns: the text's length, or for an
    // empty text the length of what follows the header.
    const uint32_t result = text.empty() ? empty_length : uint32_t(text.size());
    s.entries.push_back(std::to_string(result) + " " + hex(&lead, 8) + " " + name + "/D " + text);
  }
  return s;
}

Entries common_decode(const ByteVec& stream, const Chunks& chunks) {
  Entries entries;
  std::vector<char> text(PORTLOG_TEXT_CAPACITY);
  std::vector<uint8_t> raw(PORTLOG_COMMON_RAW_CAPACITY);
  uint8_t lead[8];
  SourceTag tag;
  capture_stdout([&] {
    size_t at = 0;
    for (const size_t n : chunks) {
      const uint8_t* data = stream.data() + at;
      at += n;
      uint32_t count = uint32_t(n);
      for (;;) {
        // A positive result is also returned for an empty text, with nothing written. No generated
        // text contains the preset byte, so finding it still in place means that there is no text
        // to copy.
        text[0] = char(kUnwritten);
        const int32_t r = pyCommonlogAnalyze(data, count, text.data(), lead, &tag, raw.data());
        // The decoder has taken the chunk by now. Passing it again would feed the same bytes
        // twice, so the calls that fetch further entries pass none.
        data = nullptr;
        count = 0;
        if (r == 0) break;
        const bool has_text = r > 0 && text[0] != char(kUnwritten);
        entries.push_back(std::to_string(r) + " " + hex(lead, 8) + " " + str(&tag, 6) + " " +
                          (has_text ? str(text.data(), size_t(r)) : ""));
      }
    }
  });
  return entries;
}

// ---- SoC log -------------------------------------------------------------

Stream soc_stream(Mix& mix) {
  Stream s;
  for (int i = 0; i < 40; ++i) {
    ByteVec frame;
    std::string entry;
    if (mix.below(2) == 0) {
      // A data frame from the library's builder; now and then an empty one.
      const uint32_t kind = mix.u32() | 1, value8 = mix.u32(), value20 = mix.u32();
      const ByteVec payload = mix.bytes(mix.below(4) == 0 ? 0 : mix.below(300));
      // The area is first made large enough for the worst case, then cut to the length that the
      // builder returns.
      frame.resize(PORTLOG_SOC_PACKET_CAPACITY(payload.size()));
      frame.resize(pyMakeSocLogPacket(value20, kind, 0, uint32_t(payload.size()), value8,
                                      payload.empty() ? nullptr : payload.data(), frame.data()));
      // The frame carries 16 bits of this value, so only the low half of the draw is expected
      // back.
      const uint16_t v20 = uint16_t(value20);
      entry = std::to_string(payload.size()) + " data " + hex(&kind, 4) + " " + hex(&value8, 4) +
              " " + hex(&v20, 2) + " " + str(payload.data(), payload.size());
    } else {
      encode::SocHeader h;
      h.value0 = mix.u64();
      const std::string name = mix.name();
      h.word8 = encode::soc_name_word(name, mix.byte());
      h.value20 = uint16_t(mix.u32());
      h.value22 = mix.byte();
      h.value23 = mix.byte();
      const uint32_t a = mix.u32();
      const std::string t = mix.text(40);
      const bool line_end = mix.below(2) == 0;
      const std::string format = line_end ? "v=%u s=%s\r\n" : "v=%u s=%s";
      frame = encode::soc_frame(h, encode::soc_line_payload(format, ArgBlock().u32(a).text(t)));
      // The expected text leaves out the "\r\n" that half of the formats end in, since the decoder
      // drops a line end at the end of a text.
      const std::string text = printf_text("v=%u s=%s", a, t.c_str());
      // Cleared first because the whole tag is compared byte by byte, including the name bytes
      // that four letters leave unused.
      SocSourceTag tag = {};
      for (size_t k = 0; k < name.size(); ++k) tag.name[k] = uint8_t(name[k]);
      // The length counts one more than the name, so 5 for four letters; the value is the low byte
      // of the word that also carries the name.
      tag.length = uint8_t(name.size() + 1);
      tag.value = uint8_t(h.word8);
      entry = std::to_string(text.size()) + " line " + hex(&h.value0, 8) + " " +
              hex(&h.value20, 2) + hex(&h.value22, 1) + hex(&h.value23, 1) + " " +
              hex(&tag, sizeof tag) + " " + text;
    }
    s.bytes.insert(s.bytes.end(), frame.begin(), frame.end());
    s.entries.push_back(entry);
  }
  return s;
}

Entries soc_decode(const ByteVec& stream, const Chunks& chunks) {
  Entries entries;
  std::vector<uint8_t> out(PORTLOG_TEXT_CAPACITY);
  uint64_t value0;
  uint16_t value20;
  SocSourceTag tag;
  uint8_t value23, value22;
  uint32_t kind, value8;
  capture_stdout([&] {
    size_t at = 0;
    for (const size_t n : chunks) {
      const uint8_t* data = stream.data() + at;
      uint32_t count = uint32_t(n);
      at += n;
      // An empty frame also returns 0: parameters 4 and 9 are preset to see it.
      for (;;) {
        value0 = ~0ull;
        kind = 0xEEEEEEEE;
        const int32_t r = pySoclogAnalyze(data, count, out.data(), &value0, &value20, &tag,
                                          &value23, &value22, &kind, &value8);
        data = nullptr;
        count = 0;
        // A result of 0 alone does not end the loop, as a data frame with an empty payload gives
        // it too. Only when neither preset was overwritten did the call find no entry.
        if (r == 0 && value0 == ~0ull && kind == 0xEEEEEEEE) break;
        // A line reports kind 0. The two forms fill different outputs, so each entry is described
        // only by the fields that its form sets.
        if (kind != 0) {
          entries.push_back(std::to_string(r) + " data " + hex(&kind, 4) + " " + hex(&value8, 4) +
                            " " + hex(&value20, 2) + " " + str(out.data(), size_t(r > 0 ? r : 0)));
        } else {
          entries.push_back(std::to_string(r) + " line " + hex(&value0, 8) + " " +
                            hex(&value20, 2) + hex(&value22, 1) + hex(&value23, 1) + " " +
                            hex(&tag, sizeof tag) + " " + str(out.data(), size_t(r > 0 ? r : 0)));
        }
      }
    }
  });
  return entries;
}

// ---- Host ----------------------------------------------------------------

constexpr uint32_t kTraceId = 0x4242;
// The conversions must match the arguments that the host and diag builders pack for this
// identifier: one 32-bit value, then one string.
constexpr char kTraceText[] = "id %u: %s";

Stream host_stream(Mix& mix) {
  Stream s;
  for (int i = 0; i < 40; ++i) {
    ByteVec packet;
    std::string entry;
    switch (mix.below(6)) {
      case 0: {
        // An 0xFD event from the library's builder: the payload, or the count
        // alone (then the output area keeps what it was preset with).
        const uint8_t value4 = mix.byte();
        const ByteVec payload = mix.bytes(mix.below(200));
        // With a null payload the packet still states the count n but carries no bytes. The
        // decoder reports n and leaves the area alone, so n preset bytes are expected.
        const bool alone = mix.below(3) == 0;
        const uint32_t n = uint32_t(payload.size());
        packet.resize(PORTLOG_HOST_PACKET_CAPACITY(n));
        packet.resize(pyMakeHostPacket(0, value4, 0, 0, 0, n, 0, alone ? nullptr : payload.data(),
                                       packet.data()));
        entry = "1 fd " + hex(&value4, 1) + " " + std::to_string(n) + " " +
                (alone ? std::string(n, char(kUnwritten)) : str(payload.data(), n));
        break;
      }
      case 1: {
        // An 0xFE event from the library's builder.
        const uint8_t value4 = mix.byte(), selector = uint8_t(mix.below(255) + 1);
        // Zero at least half the time, and then the event leaves the field out: the content is 5
        // bytes, the value and the selector, instead of 7.
        const uint16_t value10 = mix.below(2) ? uint16_t(mix.u32()) : 0;
        const uint32_t value5 = mix.u32();
        packet.resize(PORTLOG_HOST_PACKET_CAPACITY(0));
        packet.resize(
            pyMakeHostPacket(0, value4, selector, 0, value10, 0, value5, nullptr, packet.data()));
        ByteVec content;
        encode::append_le32(content, value5);
        content.push_back(selector);
        if (value10) encode::append_le16(content, value10);
        entry = "1 fe " + hex(&value4, 1) + " " + std::to_string(content.size()) + " " +
                str(content.data(), content.size());
        break;
      }
      case 2: {
        const uint32_t value = mix.u32();
        ByteVec content = {0};
        encode::append_le32(content, value);
        packet = encode::host_event(0xFF, content);
        entry = "1 ff " + hex(&value, 4);
        break;
      }
      case 3: {
        // Day and month are drawn apart, so dates such as 31 February occur; the decoder is
        // expected to print the fields as they are, without checking the calendar.
        const uint8_t day = uint8_t(mix.below(31) + 1), month = uint8_t(mix.below(12) + 1);
        const uint16_t year = uint16_t(1990 + mix.below(100));
        const uint32_t ms = mix.below(86400000);
        packet = encode::host_time(day, month, year, ms);
        // The time of day is split by division: 45296789 ms gives 12 hours, 754 minutes or 34 past
        // the hour, 45296 seconds or 56 past the minute, and 789 ms, so 12:34:56.789.
        const std::string line = printf_text(
            "DateTime: %04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(year), unsigned(month),
            unsigned(day), ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000);
        entry = std::to_string(line.size()) + " time " + line;
        break;
      }
      case 4: {
        const uint16_t value4 = uint16_t(mix.u32()), value6 = uint16_t(mix.u32());
        const std::string name = mix.name();
        // The level, 0 to 5, is also the index of its letter in "NEWIDV": 0 gives N and 5 gives V.
        // The next case fixes it at 1, hence its "/E".
        const unsigned level = mix.below(6);
        const uint32_t a = mix.u32();
        const std::string t = mix.text(40);
        packet = encode::host_trace_text(value4, value6, source_word(name, level), "a=%x %s!",
                                         ArgBlock().u32(a).text(t));
        const std::string text = printf_text("a=%x %s!", a, t.c_str());
        // The format travels in the packet itself, so the identifier expected here is 0; the next
        // case names its format by kTraceId and needs the table's entry.
        entry = std::to_string(text.size()) + " trace " + hex(&value4, 2) + hex(&value6, 2) + " " +
                name + "/" + "NEWIDV"[level] + " 0 " + text;
        break;
      }
      default: {
        const uint16_t value4 = uint16_t(mix.u32()), value6 = uint16_t(mix.u32());
        const std::string name = mix.name();
        const uint32_t a = mix.u32();
        const std::string t = mix.text(40);
        packet = encode::host_trace_id(value4, value6, source_word(name, 1), kTraceId,
                                       ArgBlock().u32(a).text(t));
        const std::string text = printf_text(kTraceText, a, t.c_str());
        entry = std::to_string(text.size()) + " trace " + hex(&value4, 2) + hex(&value6, 2) + " " +
                name + "/E " + std::to_string(kTraceId) + " " + text;
        break;
      }
    }
    // Now and then a check-pass packet, consumed on the way.
    if (mix.below(5) == 0) {
      // No entry is added for it. The decoder has to go on to the packet behind it within the same
      // call, otherwise an extra entry would show up in the comparison.
      const ByteVec pass = encode::host_packet(0x96, {});
      s.bytes.insert(s.bytes.end(), pass.begin(), pass.end());
    }
    s.bytes.insert(s.bytes.end(), packet.begin(), packet.end());
    s.entries.push_back(entry);
  }
  return s;
}

Entries host_decode(const ByteVec& stream, const Chunks& chunks) {
  Entries entries;
  std::vector<uint8_t> out(PORTLOG_TEXT_CAPACITY);
  uint32_t value6, value4, trace_id, ff_value;
  SourceTag tag;
  uint8_t need_more, time_flag, ff_flag, fd_byte, fe_byte;
  uint16_t count;
  capture_stdout([&] {
    size_t at = 0;
    for (const size_t n : chunks) {
      const uint8_t* data = stream.data() + at;
      uint32_t chunk = uint32_t(n);
      at += n;
      for (;;) {
        // A '/' in the tag is how a trace is recognised below. Left over from an earlier trace, it
        // would make the next event look like one.
        tag.slash = 0;
        // Presetting 256 bytes is enough: only an event that states a count without its payload
        // shows them, and those counts stay below 200.
        std::memset(out.data(), kUnwritten, 256);
        const int32_t r =
            pyAnalyzeHost(data, chunk, out.data(), &value6, &value4, &tag, &trace_id, &need_more,
                          &time_flag, &ff_flag, &fd_byte, &fe_byte, &count, &ff_value);
        data = nullptr;
        chunk = 0;
        // This decoder reports by a flag, not by a result of 0, that it needs more bytes. The
        // other outputs are not looked at then.
        if (need_more) break;
        const std::string head = std::to_string(r);
        if (time_flag) {
          entries.push_back(head + " time " + str(out.data(), size_t(r)));
        } else if (ff_flag) {
          entries.push_back(head + " ff " + hex(&ff_value, 4));
        } else if (tag.slash == '/') {
          // The outputs are 32 bits wide but the packet fields 16, so they are narrowed to give as
          // many hex digits as the builder's strings.
          const uint16_t v4 = uint16_t(value4), v6 = uint16_t(value6);
          entries.push_back(head + " trace " + hex(&v4, 2) + hex(&v6, 2) + " " + str(&tag, 6) +
                            " " + std::to_string(trace_id) + " " + str(out.data(), size_t(r)));
        } else if (fe_byte != 0) {  // the builder's byte at offset 4 is never 0 here
          entries.push_back(head + " fe " + hex(&fe_byte, 1) + " " + std::to_string(count) + " " +
                            str(out.data(), count));
        } else if (fd_byte != 0) {
          entries.push_back(head + " fd " + hex(&fd_byte, 1) + " " + std::to_string(count) + " " +
                            str(out.data(), count));
        } else {
          // A packet that sets none of the known marks still becomes an entry, so it shows up as a
          // difference and is not lost silently.
          entries.push_back(head + " ?");
        }
      }
    }
  });
  return entries;
}

// ---- Diag ----------------------------------------------------------------

Stream diag_stream(Mix& mix) {
  Stream s;
  for (int i = 0; i < 40; ++i) {
    encode::DiagHeader h;
    // The low byte becomes 0x7E, 0x7F, 0xFE or 0xFF, so a flag value often has to be escaped in
    // this word; the next line does the same for 0x7D in the second byte of word12.
    h.word0 = mix.u32() | 0x7E;
    h.word12 = mix.u32() | 0x7D00;
    const std::string name = mix.name();
    const unsigned level = mix.below(6);
    h.source = source_word(name, level);
    const uint32_t a = mix.u32();
    const std::string t = mix.text(40);
    ByteVec frame;
    // A frame that carries its own format reports identifier 0; the trace branch below replaces
    // it.
    std::string text, id = "0";
    if (mix.below(2) == 0) {
      frame = encode::diag_text_frame(h, "a=%d %s", ArgBlock().u32(a).text(t));
      text = printf_text("a=%d %s", int(a), t.c_str());
    } else {
      frame = encode::diag_trace_frame(h, kTraceId, ArgBlock().u32(a).text(t));
      text = printf_text(kTraceText, a, t.c_str());
      id = std::to_string(kTraceId);
    }
    s.bytes.insert(s.bytes.end(), frame.begin(), frame.end());
    s.entries.push_back(std::to_string(text.size()) + " " + hex(&h.word0, 4) + hex(&h.word12, 4) +
                        " " + name + "/" + "NEWIDV"[level] + " " + id + " " + text);
  }
  return s;
}

Entries diag_decode(const ByteVec& stream, const Chunks& chunks) {
  Entries entries;
  std::vector<uint8_t> out(PORTLOG_TEXT_CAPACITY);
  uint32_t word12, word0, trace_id, not_diag;
  SourceTag tag;
  capture_stdout([&] {
    size_t at = 0;
    for (const size_t n : chunks) {
      const uint8_t* data = stream.data() + at;
      at += n;
      // The chunk is passed in the loop's first call only. The step expression passes null and 0,
      // which fetches further entries until the result is 0; a negative result is kept as an entry
      // without text.
      for (int32_t r = pyAnalyzeDiag(data, uint32_t(n), out.data(), &word12, &word0, &tag,
                                     &trace_id, &not_diag);
           r != 0;
           r = pyAnalyzeDiag(nullptr, 0, out.data(), &word12, &word0, &tag, &trace_id, &not_diag)) {
        entries.push_back(std::to_string(r) + " " + hex(&word0, 4) + hex(&word12, 4) + " " +
                          str(&tag, 6) + " " + std::to_string(trace_id) + " " +
                          str(out.data(), size_t(r > 0 ? r : 0)));
      }
    }
  });
  return entries;
}

// ---- The property --------------------------------------------------------

// Empty when the entries are the same, otherwise where they first differ.
std::string difference(const Entries& got, const Entries& want) {
  // The common part is compared before the counts, so a lost entry is reported where it went
  // missing: "a", "c" against "a", "b", "c" differs at entry 1, which says more than 2 against 3.
  for (size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i])
      return "entry " + std::to_string(i) + ": \"" + got[i] + "\", expected \"" + want[i] + "\"";
  if (got.size() != want.size())
    return std::to_string(got.size()) + " entries, expected " + std::to_string(want.size());
  return "";
}

// Pairs a stream builder with the decoder that reads its streams back, so that one test body
// serves all four protocols.
struct Protocol {
  const char* name;
  Stream (*make)(Mix&);
  Entries (*decode)(const ByteVec&, const Chunks&);
};

const Protocol kProtocols[] = {
    {"common", common_stream, common_decode},
    {"soc", soc_stream, soc_decode},
    {"host", host_stream, host_decode},
    {"diag", diag_stream, diag_decode},
};

// Chunks of `step` bytes (the last one shorter).
Chunks fixed(size_t size, size_t step) {
  Chunks c;
  // The step must not be 0. A size of 10 with a step of 4 gives 4, 4 and 2, and an empty stream
  // gives no chunks.
  for (size_t at = 0; at < size; at += step) c.push_back(step < size - at ? step : size - at);
  return c;
}

// Chunks of random lengths: mostly short, some as long as several frames.
Chunks random_split(size_t size, Mix& mix) {
  Chunks c;
  for (size_t at = 0; at < size;) {
    const uint32_t kind = mix.below(4);
    // A quarter of the draws give 1 to 3 bytes, a quarter 1 to 40 and half 1 to 700. The added 1
    // keeps every chunk from being empty, so the loop always advances.
    size_t n = kind == 0 ? 1 + mix.below(3) : kind == 1 ? 1 + mix.below(40) : 1 + mix.below(700);
    // Cuts the last chunk so that the lengths add up to the stream exactly; the decoders walk the
    // stream by these lengths without a check of their own.
    if (n > size - at) n = size - at;
    c.push_back(n);
    at += n;
  }
  return c;
}

class ChunkSplit : public LibraryTest, public testing::WithParamInterface<Protocol> {
 protected:
  // The base class's setup comes first, then the one table entry that the host and diag streams
  // refer to. The size given includes the text's NUL.
  void SetUp() override {
    LibraryTest::SetUp();
    capture_stdout([] {
      pyInitUISTraceDB(2);
      pyAddUISTraceDBItem(kTraceId, kTraceText, sizeof kTraceText);
    });
  }
};

TEST_P(ChunkSplit, ValidStreamDecodesToItsEntriesWhateverTheSplit) {
  const Protocol& p = GetParam();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    Mix mix(seed);
    // Building the stream uses up draws from `mix`, and the random splits below go on with the
    // same generator, so they differ from seed to seed.
    const Stream s = p.make(mix);
    ASSERT_EQ(s.entries.size(), 40u);
    std::vector<std::pair<std::string, Chunks>> splits = {{"whole", {s.bytes.size()}}};
    for (const size_t step : {1, 2, 3, 7, 64, 4096})
      splits.push_back({"chunks of " + std::to_string(step), fixed(s.bytes.size(), step)});
    for (int r = 0; r < 4; ++r)
      splits.push_back({"random split " + std::to_string(r), random_split(s.bytes.size(), mix)});
    for (const auto& [name, chunks] : splits) {
      // Each split starts from a fresh decoder, so bytes left behind by a split that failed cannot
      // spoil the next one. The trace table filled in SetUp has to survive this call.
      capture_stdout([] { pyCommonlogInit(); });
      EXPECT_EQ(difference(p.decode(s.bytes, chunks), s.entries), "")
          << p.name << ", seed " << seed << ", " << name;
    }
  }
}

// What the header promises after damage, for the three flag-delimited
// protocols: a head that lost its end flag, then seven frames, the first six
// fed in chunks that each end in the middle of a frame, the last in a chunk
// of its own. None of them is lost.
TEST(Recovery, AfterDamageFramesSplitMidwayDecodeFromTheOneAfterTheDamage) {
  struct Case {
    const char* name;
    uint8_t flag;
    ByteVec (*frame)(uint32_t);
    Entries (*decode)(const ByteVec&, const Chunks&);
    std::vector<uint32_t> decoded;  // the frames that decode
  };
  const Case cases[] = {
      {"common",
       0x7E,
       [](uint32_t i) { return encode::common_frame(0, 0, "frame-%u", ArgBlock().u32(i)); },
       common_decode,
       {0, 1, 2, 3, 4, 5, 6}},
      {"soc",
       0xA5,
       [](uint32_t i) { return encode::soc_line("x", "frame-%u", ArgBlock().u32(i)); },
       soc_decode,
       {0, 1, 2, 3, 4, 5, 6}},
      {"diag",
       0x7E,
       [](uint32_t i) { return encode::diag_text_frame({}, "frame-%u", ArgBlock().u32(i)); },
       diag_decode,
       {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    ByteVec stream = {c.flag, 0x41, 0x42};
    Chunks chunks = {stream.size()};
    const size_t n = c.frame(0).size();
    for (uint32_t i = 0; i < 7; ++i) {
      const ByteVec f = c.frame(i);
      // The chunk lengths are worked out from the length of frame 0, so they fall in the middle of
      // frames only while all frames are equally long. One-digit numbers see to that.
      ASSERT_EQ(f.size(), n);
      stream.insert(stream.end(), f.begin(), f.end());
    }
    // With the damaged head's own chunk of 3 the lengths add up to the stream: n / 2, five times
    // n, n - n / 2 and n make 7n, also when n is odd.
    chunks.push_back(n / 2);                          // the first half of frame 0
    for (int k = 0; k < 5; ++k) chunks.push_back(n);  // the rest of one, half the next
    chunks.push_back(n - n / 2);                      // the rest of frame 5
    chunks.push_back(n);                              // frame 6
    capture_stdout([] { pyCommonlogInit(); });
    std::vector<uint32_t> decoded;
    for (const std::string& e : c.decode(stream, chunks)) {
      // Entries without this text, such as a reject of the damaged head, are passed over; stoul
      // then reads the number behind it.
      const size_t at = e.rfind("frame-");
      if (at != std::string::npos) decoded.push_back(uint32_t(std::stoul(e.substr(at + 6))));
    }
    EXPECT_EQ(decoded, c.decoded) << c.name;
  }
}

// The damaged samples through the exported decoders: the same entries and
// rejects, in the same order, whatever the chunk size.
TEST(Recovery, TheDamagedSamplesDecodeAlikeAtEveryChunkSize) {
  struct Case {
    const char* name;
    ByteVec (*sample)(const encode::SampleOptions&);
    Entries (*decode)(const ByteVec&, const Chunks&);
  };
  const Case cases[] = {{"common", encode::common_sample, common_decode},
                        {"soc", encode::soc_sample, soc_decode},
                        {"diag", encode::diag_sample, diag_decode}};
  // The catalogue the diag sample names its texts from.
  const auto catalogue = encode::trace_catalogue(1);
  // The table gets room for exactly the catalogue's entries and is filled in the catalogue's
  // order, which has to be ascending by identifier because the lookup searches by halving.
  capture_stdout([&] {
    pyInitUISTraceDB(uint32_t(catalogue.size()));
    for (const auto& [id, text] : catalogue)
      pyAddUISTraceDBItem(id, text.c_str(), uint32_t(text.size() + 1));
  });
  for (const Case& c : cases) {
    const ByteVec stream = c.sample(encode::SampleOptions{});
    auto decoded = [&](size_t chunk) {
      capture_stdout([] { pyCommonlogInit(); });
      Entries out;
      // The spaces on both sides keep the identifier from matching part of a longer number.
      const std::string raw_id = " " + std::to_string(PORTLOG_RAW_RECORD_ID) + " ";
      for (const std::string& e : c.decode(stream, fixed(stream.size(), chunk))) {
        // A reject writes no outputs: its result alone.
        if (e[0] == '-') {
          out.push_back(e.substr(0, e.find(' ')));
          continue;
        }
        // A raw record's time stamp is the time it was decoded.
        const size_t raw = e.find(raw_id);
        // Keeps everything up to and including the identifier and drops the text behind it, which
        // holds the time stamp and would differ between two runs.
        out.push_back(raw == std::string::npos ? e : e.substr(0, raw + raw_id.size()));
      }
      return out;
    };
    // The run in the largest chunks is the reference for the smaller ones. The minimum count keeps
    // the comparison from passing on empty or nearly empty lists.
    const Entries whole = decoded(65536);
    ASSERT_GT(whole.size(), 350u) << c.name;
    for (const size_t chunk : {1, 7, 100})
      EXPECT_EQ(difference(decoded(chunk), whole), "") << c.name << " in chunks of " << chunk;
  }
  // This test has no fixture to tidy up after it, so it empties the process-wide table and shuts
  // the library down itself, leaving no catalogue to later tests.
  capture_stdout([] {
    pyInitUISTraceDB(0);
    pQuit();
  });
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, ChunkSplit, testing::ValuesIn(kProtocols),
                         [](const testing::TestParamInfo<Protocol>& info) {
                           // Names each instance after its protocol instead of by index.
                           // GoogleTest requires these names to be unique and made of letters,
                           // digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace portlog::test
