// Records as text lines and JSON objects, the schema they follow, and the
// names of codes. (The tool's expected outputs show every kind of every
// protocol decoded from the samples; these cases show what a sample cannot:
// every byte's escape, the options, the area's size, and that the schema and
// the JSON objects agree.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "portlog.h"

namespace {

// A record in an 8-aligned area: a head, then its payload.
class Record {
 public:
  Record(uint16_t protocol, uint16_t kind, const std::string& payload = "") {
    // Dividing and adding one word leaves room for the payload and at least one byte of padding.
    // After the 64-byte head, 5 bytes give 69 / 8 + 1 = 9 words, and 8 bytes give 72 / 8 + 1 = 10.
    area_.resize((PORTLOG_ENTRY_HEAD_SIZE + payload.size()) / 8 + 1);
    head() = {};
    head().protocol = protocol;
    head().kind = kind;
    head().length = uint32_t(payload.size());
    // The size covers the padding and is a multiple of 8, while `length` counts the payload's
    // bytes alone.
    head().size = uint32_t(area_.size() * 8);
    std::memcpy(bytes() + PORTLOG_ENTRY_HEAD_SIZE, payload.data(), payload.size());
  }
  // head(), get() and bytes() are views of the same storage, so a byte written through bytes()
  // changes the head's fields. The schema test relies on this.
  portlog_entry& head() { return *reinterpret_cast<portlog_entry*>(area_.data()); }
  const portlog_entry* get() const { return reinterpret_cast<const portlog_entry*>(area_.data()); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(area_.data()); }

 private:
  std::vector<uint64_t> area_;
};

// What is not given stays zero: no input name and no receive time, so a line starts with the
// record itself.
portlog_render_options options(uint32_t format, uint32_t flags = 0) {
  portlog_render_options o = {};
  o.format = format;
  o.flags = flags;
  return o;
}

std::string render(const Record& r, const portlog_render_options& o) {
  // PORTLOG_RENDER_SIZE takes the payload's and the input name's lengths and has to be enough for
  // the worst escapes. Since success is expected here, each test that renders through this
  // function checks that bound too.
  std::string out(PORTLOG_RENDER_SIZE(r.get()->length + o.input_length), '\0');
  uint32_t n = 0;
  EXPECT_EQ(portlog_entry_render(r.get(), &o, out.data(), uint32_t(out.size()), &n), PORTLOG_OK);
  out.resize(n);
  return out;
}

// A common-log entry with this text, from source ABCD.
Record common_log(const std::string& text) {
  Record r(PORTLOG_PROTOCOL_COMMON, PORTLOG_ENTRY_LOG, text);
  std::memcpy(&r.head().v.common.tag, "ABCD/D", 6);
  r.head().written = 1u << 3;
  return r;
}

struct Case {
  std::string in;
  std::string want;
};

TEST(Render, TextsStandOnOneVisibleLine) {
  // The text with a zero byte is built with its length, as a plain literal would end there. The 16
  // zeros in the expected lines are the record's `lead`, eight zero bytes in hex.
  const Case plain[] = {
      {"plain text, \"quotes\" stay", "plain text, \"quotes\" stay"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"\x01\x1b\x1f\x7f", "\\x01\\x1b\\x1f\\x7f"},
      {"\x80\xc3\xa9\xff", "\x80\xc3\xa9\xff"},  // bytes above 0x7F as they stand
      {"a run of more than eight plain bytes\x01", "a run of more than eight plain bytes\\x01"},
  };
  for (const Case& c : plain)
    EXPECT_EQ(render(common_log(c.in), options(PORTLOG_FORMAT_TEXT)),
              "ABCD/D 0000000000000000 " + c.want + "\n")
        << c.in;
  // For a terminal, bytes above 0x7F are escaped as well, one by one, so a two-byte character
  // turns into two escapes. Quotes still stay.
  const Case terminal[] = {
      {"plain \"text\"", "plain \"text\""},
      {"caf\xc3\xa9\x80\xff", "caf\\xc3\\xa9\\x80\\xff"},
      {"\x1b[31m\r\n", "\\x1b[31m\\r\\n"},
      {"\x7f\\", "\\x7f\\\\"},
  };
  for (const Case& c : terminal)
    EXPECT_EQ(render(common_log(c.in), options(PORTLOG_FORMAT_TEXT, PORTLOG_RENDER_TERMINAL)),
              "ABCD/D 0000000000000000 " + c.want + "\n")
        << c.in;
}

// The JSON object's "text" member.
std::string json_text(const std::string& text) {
  // Relies on the text being the object's last member: what lies between `,"text":` and the
  // closing brace with its newline is the value, its quotes included. Without the member the
  // result is empty, which matches no expected string.
  const std::string json = render(common_log(text), options(PORTLOG_FORMAT_JSON));
  const std::string member = ",\"text\":";
  const size_t at = json.find(member);
  EXPECT_EQ(json.substr(json.size() - 2), "}\n");
  return at == std::string::npos
             ? ""
             : json.substr(at + member.size(), json.size() - 2 - at - member.size());
}

TEST(Render, JsonStringsEscapeQuotesControlsAndHighBytes) {
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\\u007f\""},
      {"\x80\xc3\xa9\xff", "\"\\u0080\\u00c3\\u00a9\\u00ff\""},
      {"/ and space stay", "\"/ and space stay\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_text(c.in), c.want) << c.in;
}

// Every byte maps to one code point of its value: reading the JSON string
// back with a strict reader gives the bytes again, and the string is ASCII.
TEST(Render, JsonStringsLoseNoByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  const std::string json = json_text(all);
  ASSERT_GE(json.size(), 2u);
  ASSERT_EQ(json.front(), '"');
  ASSERT_EQ(json.back(), '"');
  std::string back;
  // Runs between the outer quotes. An escape moves `i` on by itself: one step to its letter and,
  // after a `u`, four more over the digits; the loop's own step then leaves the escape.
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(json[i]);
    ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << unsigned(c) << " at " << i;
    ASSERT_NE(c, '"') << "unescaped quote at " << i;
    if (c != '\\') {
      back += char(c);
      continue;
    }
    const char e = json[++i];
    if (e == 'u') {
      const unsigned long v = std::stoul(json.substr(i + 1, 4), nullptr, 16);
      ASSERT_LT(v, 256u);
      back += char(v);
      i += 4;
    } else {
      // The two strings pair up by position: `n` stands at index 5 of the first and the newline at
      // index 5 of the second.
      const std::string simple = "\"\\/bfnrt";
      const std::string value = "\"\\/\b\f\n\r\t";
      ASSERT_NE(simple.find(e), std::string::npos) << "escape \\" << e;
      back += value[simple.find(e)];
    }
  }
  EXPECT_EQ(back, all);
}

// The escapes as a byte-by-byte reading makes them: of a text line, and
// (`json`) of a JSON string's inside.
std::string escaped_bytewise(const std::string& s, bool json) {
  std::string out;
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Tested before the range below, since these three are under 0x20 too and would otherwise come
    // out as hex.
    const char* simple = c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : nullptr;
    char hex[8];
    if (simple != nullptr) {
      out += simple;
    } else if (c == '\\' || (json && c == '"')) {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F || (json && c > 0x7F)) {
      std::snprintf(hex, sizeof hex, json ? "\\u%04x" : "\\x%02x", unsigned(c));
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

// A byte to escape at every place of texts of every length up to three
// blocks, alone and followed by another a few bytes on (so that a text's
// last block holds bytes escaped already), and in the tag: text lines and
// JSON objects as a byte-by-byte reading gives them, in an area with room to
// spare and in one of the exact size.
TEST(Render, EscapesAtEveryPlaceOfEveryLength) {
  const char odd[] = {'\n', '\x01', '"', '\\', '\x7f', '\xe9'};
  // Counts on through all the loops and is never reset, so that the byte chosen for a given place
  // changes from one length and gap to the next.
  size_t k = 0;
  for (size_t n = 1; n <= 48; ++n) {
    for (size_t at = 0; at < n; ++at) {
      for (const size_t gap : {size_t(0), size_t(1), size_t(3), size_t(9)}) {
        std::string text;
        // Lower-case letters need no escape in either format, so the bytes put in below are the
        // only ones the text has to escape.
        for (size_t i = 0; i < n; ++i) text += char('a' + (i * 7 + n) % 26);
        text[at] = odd[k++ % std::size(odd)];
        if (gap != 0 && at + gap < n) text[at + gap] = odd[k++ % std::size(odd)];
        std::string tag = "ABCD/D";  // one byte to escape in every place, or none
        // k % 7 picks one of the tag's six bytes, or none when it is 6. With k = 8 the place is 1
        // and the byte odd[1], which makes the tag A, \x01, CD/D.
        if (k % 7 < 6) tag[k % 7] = odd[(k / 7) % std::size(odd)];
        Record r = common_log(text);
        std::memcpy(&r.head().v.common.tag, tag.data(), 6);
        const std::string line =
            escaped_bytewise(tag, false) + " 0000000000000000 " + escaped_bytewise(text, false);
        const std::string json =
            "{\"kind\":\"log\",\"offset\":0,\"wireLength\":0,\"result\":0,\"lead\":"
            "\"0000000000000000\",\"tag\":\"" +
            escaped_bytewise(tag, true) + "\",\"text\":\"" + escaped_bytewise(text, true) + "\"}\n";
        for (const auto& [format, want] :
             {std::pair{PORTLOG_FORMAT_TEXT, line + "\n"}, {PORTLOG_FORMAT_JSON, json}}) {
          const portlog_render_options o = options(format);
          ASSERT_EQ(render(r, o), want) << n << " " << at << " " << gap;
          // Holds the output and nothing more, so success here also shows that no final zero is
          // written and no spare room is asked for.
          std::vector<char> exact(want.size());
          uint32_t written = 0;
          ASSERT_EQ(
              portlog_entry_render(r.get(), &o, exact.data(), uint32_t(exact.size()), &written),
              PORTLOG_OK);
          ASSERT_EQ(std::string(exact.data(), written), want) << n << " " << at << " " << gap;
        }
      }
    }
  }
}

// Bytes as hex digits, at every length of a block's tail and of whole
// blocks, every byte value, in an area with room to spare and in one of the
// exact size (which is written piece by piece).
TEST(Render, BytesAreTwoHexDigitsEachAtEveryLength) {
  std::vector<std::string> payloads;
  for (size_t n = 0; n <= 48; ++n) {
    std::string p;
    // 37 is odd, so within a payload no byte value comes twice, and a pair of digits written at
    // the wrong place shows. The n term shifts the values from one length to the next.
    for (size_t i = 0; i < n; ++i) p += char((i * 37 + n * 11) & 0xFF);
    payloads.push_back(p);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  payloads.push_back(all);
  for (const std::string& p : payloads) {
    std::string hex;
    for (const char c : p) {
      char pair[3];
      // The cast to uint8_t keeps a byte above 0x7F from being sign-extended where char is signed;
      // 0xe9 would otherwise print as ffffffe9.
      std::snprintf(pair, sizeof pair, "%02x", unsigned(uint8_t(c)));
      hex += pair;
    }
    Record r(PORTLOG_PROTOCOL_COMMON, PORTLOG_ENTRY_REJECT, p);
    r.head().result = -6;
    // An empty payload is left out of the text line altogether, while the JSON object keeps the
    // member and makes it null.
    const std::string text = p.empty() ? "reject -6\n" : "reject -6 raw " + hex + "\n";
    const std::string json =
        "{\"kind\":\"reject\",\"offset\":0,\"wireLength\":0,\"result\":-6,"
        "\"raw\":" +
        (p.empty() ? "null" : "\"" + hex + "\"") + "}\n";
    for (const auto& [format, want] :
         {std::pair{PORTLOG_FORMAT_TEXT, text}, {PORTLOG_FORMAT_JSON, json}}) {
      const portlog_render_options o = options(format);
      EXPECT_EQ(render(r, o), want) << p.size();
      std::vector<char> exact(want.size());
      uint32_t n = 0;
      ASSERT_EQ(portlog_entry_render(r.get(), &o, exact.data(), uint32_t(exact.size()), &n),
                PORTLOG_OK);
      EXPECT_EQ(std::string(exact.data(), n), want) << p.size();
    }
  }
}

TEST(Render, TheInputNameAndTheReceiveTimeComeFirst) {
  Record r = common_log("t");
  portlog_render_options o = options(PORTLOG_FORMAT_TEXT);
  o.input = "common:/dev/ttyUSB0\"";
  o.input_length = uint32_t(std::strlen(o.input));
  o.clock = PORTLOG_CLOCK_UTC;
  // The time -1 has to round down to the last microsecond of the day before, not towards zero. The
  // last case is the first day of year 1, whose year is written without leading zeros.
  const struct {
    int64_t us;
    std::string text;
  } times[] = {
      {1709251198000042, "2024-02-29T23:59:58.000042Z"},  // a leap day
      {0, "1970-01-01T00:00:00.000000Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {-62135596800000000, "1-01-01T00:00:00.000000Z"},
  };
  for (const auto& t : times) {
    o.received_us = t.us;
    o.format = PORTLOG_FORMAT_TEXT;
    EXPECT_EQ(render(r, o), t.text + " [common:/dev/ttyUSB0\"] ABCD/D 0000000000000000 t\n");
    o.format = PORTLOG_FORMAT_JSON;
    // The quote in the input's name is escaped in JSON but stands as it is in the text line. Under
    // the UTC clock the time is a JSON string.
    const std::string json =
        "{\"kind\":\"log\",\"input\":\"common:/dev/ttyUSB0\\\"\",\"received\":\"" + t.text +
        "\",\"offset\":0,";
    EXPECT_EQ(render(r, o).substr(0, json.size()), json) << t.us;
  }
  // Relative times are seconds since start_us: 3500042 - 1000000 = 2500042 gives 2.500042. A time
  // before the start, 999999, is shown as 0.000000 and not as a negative. In JSON they are bare
  // numbers, without quotes.
  o.clock = PORTLOG_CLOCK_RELATIVE;
  o.start_us = 1000000;
  o.input = nullptr;
  o.input_length = 0;
  for (const auto& [us, text] : {std::pair{3500042, "2.500042"}, {999999, "0.000000"}}) {
    o.received_us = us;
    o.format = PORTLOG_FORMAT_JSON;
    const std::string json =
        std::string("{\"kind\":\"log\",\"received\":") + text + ",\"offset\":0,";
    EXPECT_EQ(render(r, o).substr(0, json.size()), json);
    o.format = PORTLOG_FORMAT_TEXT;
    EXPECT_EQ(render(r, o), std::string(text) + " ABCD/D 0000000000000000 t\n");
  }
}

TEST(Render, ColoursFollowTheLevel) {
  for (const auto& [level, color] : {std::pair{'N', "\x1b[1;31m"},
                                     {'E', "\x1b[31m"},
                                     {'W', "\x1b[33m"},
                                     {'I', "\x1b[32m"},
                                     {'V', "\x1b[2m"}}) {
    Record r(PORTLOG_PROTOCOL_DIAG, PORTLOG_ENTRY_LOG, "x");
    std::memcpy(&r.head().v.diag.tag, "MAIN/", 5);
    // The five bytes copied above end at the slash; the level byte is set apart here. It alone
    // should decide the colour, and the reset has to come before the newline.
    r.head().v.diag.tag.level = uint8_t(level);
    EXPECT_EQ(render(r, options(PORTLOG_FORMAT_TEXT, PORTLOG_RENDER_COLOR)),
              std::string(color) + "MAIN/" + level + " 00000000 00000000 - x\x1b[0m\n");
  }
  // D has no colour, and neither do records without a level.
  EXPECT_EQ(render(common_log("x"), options(PORTLOG_FORMAT_TEXT, PORTLOG_RENDER_COLOR)),
            "ABCD/D 0000000000000000 x\n");
  // A reject carries no level, so even with colours asked for its line has no escape sequences at
  // all.
  Record reject(PORTLOG_PROTOCOL_HOST, PORTLOG_ENTRY_REJECT);
  reject.head().result = -6;
  EXPECT_EQ(render(reject, options(PORTLOG_FORMAT_TEXT, PORTLOG_RENDER_COLOR)), "reject -6\n");
}

TEST(Render, AnAreaTooSmallIsToldTheSizeItTakes) {
  const Record r = common_log(std::string(300, '\x01'));  // 4 bytes each as text
  const portlog_render_options o = options(PORTLOG_FORMAT_TEXT);
  const std::string want = render(r, o);
  // The 24 are the tag of 6, a space, 16 digits and a space; the last 1 is the newline.
  ASSERT_EQ(want.size(), 24u + 1200u + 1u);
  // One byte short, the smallest shortfall there is.
  std::vector<char> out(want.size() - 1);
  uint32_t n = 0;
  EXPECT_EQ(portlog_entry_render(r.get(), &o, out.data(), uint32_t(out.size()), &n),
            PORTLOG_ERROR_SPACE);
  EXPECT_EQ(n, want.size());
  out.resize(n);
  ASSERT_EQ(portlog_entry_render(r.get(), &o, out.data(), n, &n), PORTLOG_OK);
  EXPECT_EQ(std::string(out.data(), n), want);
  // A null area of size 0 is the way to ask for the size alone: the same error, with `n` set.
  EXPECT_EQ(portlog_entry_render(r.get(), &o, nullptr, 0, &n), PORTLOG_ERROR_SPACE);
  EXPECT_EQ(n, want.size());
}

TEST(Render, RefusesWhatItCannotRender) {
  const Record r = common_log("x");
  char out[2048];
  uint32_t n = 0;
  portlog_render_options o = options(PORTLOG_FORMAT_TEXT);
  EXPECT_EQ(portlog_entry_render(nullptr, &o, out, sizeof out, &n), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_entry_render(r.get(), nullptr, out, sizeof out, &n), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_entry_render(r.get(), &o, out, sizeof out, nullptr), PORTLOG_ERROR_ARGUMENT);
  // Each has one value that is not known, the format 3 or the flag 8; the rest is as in a good
  // call.
  for (const portlog_render_options bad : {options(3), options(PORTLOG_FORMAT_TEXT, 8)}) {
    EXPECT_EQ(portlog_entry_render(r.get(), &bad, out, sizeof out, &n), PORTLOG_ERROR_ARGUMENT);
  }
  o.clock = 3;
  EXPECT_EQ(portlog_entry_render(r.get(), &o, out, sizeof out, &n), PORTLOG_ERROR_ARGUMENT);
  o = options(PORTLOG_FORMAT_TEXT);
  o.input_length = 1;  // and no name
  EXPECT_EQ(portlog_entry_render(r.get(), &o, out, sizeof out, &n), PORTLOG_ERROR_ARGUMENT);
  // Set back to good options, so that the records below are refused for their protocol and kind
  // alone.
  o = options(PORTLOG_FORMAT_TEXT);
  // Kinds a protocol has not, and unknown protocols.
  for (const auto& [protocol, kind] : {std::pair{PORTLOG_PROTOCOL_COMMON, PORTLOG_ENTRY_DATA},
                                       {PORTLOG_PROTOCOL_SOC, PORTLOG_ENTRY_TIME},
                                       {PORTLOG_PROTOCOL_DIAG, PORTLOG_ENTRY_EVENT},
                                       {PORTLOG_PROTOCOL_HOST, 0u},
                                       {PORTLOG_PROTOCOL_HOST, PORTLOG_ENTRY_KINDS},
                                       {0u, PORTLOG_ENTRY_LOG},
                                       {5u, PORTLOG_ENTRY_LOG}}) {
    // The braces matter: with parentheses this would declare a function taking two parameters, not
    // a record.
    const Record other{uint16_t(protocol), uint16_t(kind)};
    EXPECT_EQ(portlog_entry_render(other.get(), &o, out, sizeof out, &n), PORTLOG_ERROR_ARGUMENT)
        << protocol << " " << kind;
  }
}

// The keys of a one-line JSON object of scalars, in order.
std::vector<std::string> keys_of(const std::string& json) {
  // A quoted string counts as a key if a colon follows its closing quote directly; strings that
  // are values are followed by a comma or a brace and are dropped.
  std::vector<std::string> keys;
  std::string string;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string && c == '\\') {
      string += json[++i];
    } else if (c == '"') {
      in_string = !in_string;
      if (!in_string && i + 1 < json.size() && json[i + 1] == ':') keys.push_back(string);
      string.clear();
    } else if (in_string) {
      string += c;
    }
  }
  return keys;
}

TEST(Schema, ListsTheMembersOfEveryJsonObjectInOrder) {
  size_t layouts = 0;
  for (uint32_t protocol = PORTLOG_PROTOCOL_COMMON; protocol <= PORTLOG_PROTOCOL_DIAG; ++protocol)
    for (uint32_t kind = 1; kind < PORTLOG_ENTRY_KINDS; ++kind) {
      const portlog_field* fields;
      uint32_t count;
      if (portlog_schema(protocol, kind, &fields, &count) != PORTLOG_OK) continue;
      ++layouts;
      // Each field with a value of its own where it stands in the head.
      Record r(uint16_t(protocol), uint16_t(kind), "payload");
      r.head().written = 1u << 3;
      r.head().v.host.flow = 0xFF;
      r.head().v.diagnostic.reason = PORTLOG_DROP_JUNK;
      std::vector<std::string> names;
      for (uint32_t i = 0; i < count; ++i) {
        const portlog_field& f = fields[i];
        names.push_back(f.name);
        ASSERT_LE(f.head_offset + f.head_width, PORTLOG_ENTRY_HEAD_SIZE) << f.name;
        // A width of 0 means the value is not in the head. Fields of type NAME, such as the kind,
        // keep their codes, since arbitrary bytes there would make a record of no known kind.
        if (f.head_width == 0 || f.type == PORTLOG_TYPE_NAME) continue;
        for (uint32_t b = 0; b < f.head_width; ++b)
          r.bytes()[f.head_offset + b] = uint8_t(0x41 + b);
      }
      EXPECT_EQ(names[0], "kind");
      // The options give no input and no clock, so the object holds just the record's own fields,
      // and the schema has to match it in names, order and number.
      EXPECT_EQ(keys_of(render(r, options(PORTLOG_FORMAT_JSON))), names) << protocol << " " << kind;
      for (uint32_t i = 0; i < count; ++i) {
        const portlog_field& f = fields[i];
        portlog_value v;
        ASSERT_EQ(portlog_entry_value(r.get(), i, 0, &v), PORTLOG_OK);
        if (f.head_width == 0 || f.type == PORTLOG_TYPE_NAME || v.present == 0) continue;
        if (f.type == PORTLOG_TYPE_TEXT || f.type == PORTLOG_TYPE_HEX) {
          // The value points into the record and is no copy, so it is good only as long as the
          // record stays in place and unchanged.
          EXPECT_EQ(v.bytes, r.bytes() + f.head_offset) << f.name;
          EXPECT_EQ(v.length, f.head_width) << f.name;
        } else {
          uint64_t want = 0;
          std::memcpy(&want, r.bytes() + f.head_offset, f.head_width);
          // `number` holds a signed value widened from 32 to 64 bits with its sign, which is why a
          // reader casts it to int64_t.
          if (f.type == PORTLOG_TYPE_SIGNED) want = uint64_t(int64_t(int32_t(want)));
          EXPECT_EQ(v.number, want) << f.name;
        }
      }
      portlog_value v;
      // Valid indexes end at count - 1.
      EXPECT_EQ(portlog_entry_value(r.get(), count, 0, &v), PORTLOG_ERROR_ARGUMENT);
    }
  EXPECT_EQ(layouts, 4u + 5u + 8u + 6u);  // common, SoC, host and diag, links everywhere
}

TEST(Schema, NullWhereARecordLacksTheValue) {
  Record event(PORTLOG_PROTOCOL_HOST, PORTLOG_ENTRY_EVENT);
  // The flow 0xFD is what leaves ffValue without a value, and the missing payload makes `data`
  // null. JSON shows the flow in decimal as 253, the text line in hex as fd.
  event.head().v.host.flow = 0xFD;
  event.head().v.host.count = 3;
  EXPECT_EQ(render(event, options(PORTLOG_FORMAT_JSON)),
            "{\"kind\":\"event\",\"offset\":0,\"wireLength\":0,\"result\":0,\"flow\":253,"
            "\"fdByte\":0,\"feByte\":0,\"count\":3,\"ffFlag\":0,\"ffValue\":null,\"data\":null}\n");
  EXPECT_EQ(render(event, options(PORTLOG_FORMAT_TEXT)), "event fd 00 count=3 (no bytes)\n");
  const portlog_field* fields;
  uint32_t count;
  ASSERT_EQ(portlog_schema(PORTLOG_PROTOCOL_HOST, PORTLOG_ENTRY_EVENT, &fields, &count),
            PORTLOG_OK);
  ASSERT_EQ(count, 11u);
  EXPECT_STREQ(fields[9].name, "ffValue");
  EXPECT_EQ(fields[9].flags, PORTLOG_FIELD_NULLABLE);
  portlog_value v;
  ASSERT_EQ(portlog_entry_value(event.get(), 9, 0, &v), PORTLOG_OK);
  EXPECT_EQ(v.present, 0u);
  // A flag that rendering takes is refused when reading a value.
  EXPECT_EQ(portlog_entry_value(event.get(), 0, PORTLOG_RENDER_COLOR, &v), PORTLOG_ERROR_ARGUMENT);
  EXPECT_EQ(portlog_schema(PORTLOG_PROTOCOL_COMMON, PORTLOG_ENTRY_TIME, &fields, &count),
            PORTLOG_ERROR_ARGUMENT);
}

TEST(Render, LinksSayWhatHappenedToThePort) {
  Record link(PORTLOG_PROTOCOL_HOST, PORTLOG_ENTRY_LINK, "read error \x01");
  link.head().code = PORTLOG_LINK_DISCONNECTED;
  // The offset appears in the JSON object but not in the text line.
  link.head().offset = 1234;
  portlog_render_options o = options(PORTLOG_FORMAT_TEXT);
  o.input = "host:COM3";
  o.input_length = 9;
  EXPECT_EQ(render(link, o), "[host:COM3] link disconnected: read error \\x01\n");
  o.format = PORTLOG_FORMAT_JSON;
  EXPECT_EQ(render(link, o),
            "{\"kind\":\"link\",\"input\":\"host:COM3\",\"offset\":1234,\"event\":\"disconnected\","
            "\"detail\":\"read error \\u0001\"}\n");
  // Without a payload the text line ends after the event, with no colon.
  Record back(PORTLOG_PROTOCOL_HOST, PORTLOG_ENTRY_LINK);
  back.head().code = PORTLOG_LINK_RECONNECTED;
  EXPECT_EQ(render(back, options(PORTLOG_FORMAT_TEXT)), "link reconnected\n");
}

TEST(Traits, SourceLevelAndText) {
  Record diag(PORTLOG_PROTOCOL_DIAG, PORTLOG_ENTRY_LOG, "hello");
  // The name's four bytes are RR, a zero byte and a space. The source has to end before that
  // padding, so its length is 2, and the level is the byte after the slash.
  std::memcpy(&diag.head().v.diag.tag, "RR\0 /W", 6);
  portlog_traits t;
  ASSERT_EQ(portlog_entry_traits(diag.get(), &t), PORTLOG_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.source), t.source_length), "RR");
  EXPECT_EQ(t.level, uint32_t('W'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.text), t.text_length), "hello");
  Record soc(PORTLOG_PROTOCOL_SOC, PORTLOG_ENTRY_LOG);
  std::memcpy(soc.head().v.soc.tag.name, "abcdefgh", 8);
  // All eight name bytes are filled, so that the stored length decides where the source ends. A
  // length of 4 gives a source of three bytes.
  soc.head().v.soc.tag.length = 4;
  ASSERT_EQ(portlog_entry_traits(soc.get(), &t), PORTLOG_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.source), t.source_length), "abc");
  EXPECT_EQ(t.level, 0u);
  // A null text means the kind has none, as for the raw record below; a log with an empty payload
  // gets a pointer and a length of 0.
  EXPECT_NE(t.text, nullptr) << "an empty text is a text";
  EXPECT_EQ(t.text_length, 0u);
  Record raw(PORTLOG_PROTOCOL_HOST, PORTLOG_ENTRY_RAW, std::string(16, '\0'));
  std::memcpy(&raw.head().v.host.tag, "HOST/I", 6);
  ASSERT_EQ(portlog_entry_traits(raw.get(), &t), PORTLOG_OK);
  EXPECT_EQ(t.source_length, 4u);
  EXPECT_EQ(t.text, nullptr) << "a raw record has no text";
  const Record reject(PORTLOG_PROTOCOL_COMMON, PORTLOG_ENTRY_REJECT);
  ASSERT_EQ(portlog_entry_traits(reject.get(), &t), PORTLOG_OK);
  EXPECT_EQ(t.source, nullptr);
  EXPECT_EQ(t.level, 0u);
  EXPECT_EQ(portlog_entry_traits(nullptr, &t), PORTLOG_ERROR_ARGUMENT);
}

TEST(Names, OneSpellingOfEveryCode) {
  // Reject codes are given as positive numbers, so 15 is spelled "-15", while result codes are
  // zero or negative. INT32_MIN is listed because it cannot be negated in 32 bits, which a lookup
  // by the negated code would have to allow for. A null name stands for a code, or a `what`, that
  // is not known.
  const struct {
    uint32_t what;
    int32_t code;
    const char* name;
  } cases[] = {
      {PORTLOG_NAME_PROTOCOL, PORTLOG_PROTOCOL_DIAG, "diag"},
      {PORTLOG_NAME_PROTOCOL, 0, nullptr},
      {PORTLOG_NAME_KIND, PORTLOG_ENTRY_DIAGNOSTIC, "diagnostic"},
      {PORTLOG_NAME_KIND, PORTLOG_ENTRY_KINDS, nullptr},
      {PORTLOG_NAME_DROP, PORTLOG_DROP_NO_HEAD, "no-head"},
      {PORTLOG_NAME_DROP, PORTLOG_DROP_TRUNCATED, "truncated"},
      {PORTLOG_NAME_DROP, 0, nullptr},
      {PORTLOG_NAME_REJECT, 0, "misaligned"},
      {PORTLOG_NAME_REJECT, 15, "-15"},
      {PORTLOG_NAME_REJECT, 16, nullptr},
      {PORTLOG_NAME_DIAGNOSTIC, PORTLOG_DIAG_NO_HEAD, "no-head"},
      {PORTLOG_NAME_DIAGNOSTIC, PORTLOG_DIAG_TWO_FLAGS, "two-flags"},
      {PORTLOG_NAME_DIAGNOSTIC, PORTLOG_DIAG_TRUNCATED, "truncated"},
      {PORTLOG_NAME_DIAGNOSTIC, PORTLOG_DIAG_TRUNCATED + 1, nullptr},
      {PORTLOG_NAME_CLASS, PORTLOG_CLASS_WAITING, "waiting"},
      {PORTLOG_NAME_CLASS, PORTLOG_CLASS_REJECT, "reject"},
      {PORTLOG_NAME_RESULT, PORTLOG_OK, "ok"},
      {PORTLOG_NAME_RESULT, PORTLOG_ERROR_CATALOGUE, "catalogue"},
      {PORTLOG_NAME_RESULT, -7, nullptr},
      {PORTLOG_NAME_RESULT, INT32_MIN, nullptr},
      {PORTLOG_NAME_RESULT, 1, nullptr},
      {0, 1, nullptr},
      {PORTLOG_NAME_LINK, PORTLOG_LINK_ROTATED, "rotated"},
      {PORTLOG_NAME_LINK, PORTLOG_LINK_EVENTS, nullptr},
      {9, 1, nullptr},
  };
  for (const auto& c : cases) {
    const char* name = portlog_name(c.what, c.code);
    if (c.name == nullptr)
      EXPECT_EQ(name, nullptr) << c.what << " " << c.code;
    else
      EXPECT_STREQ(name, c.name) << c.what << " " << c.code;
  }
  // A set drops duplicates, so its size equals the number of codes only if no two of them share a
  // spelling.
  std::set<std::string> diagnostics;
  for (int32_t code = 1; code <= int32_t(PORTLOG_DIAG_TRUNCATED); ++code)
    diagnostics.insert(portlog_name(PORTLOG_NAME_DIAGNOSTIC, code));
  EXPECT_EQ(diagnostics.size(), size_t(PORTLOG_DIAG_TRUNCATED));
}

TEST(Names, EveryDiagnosticCodeHasAClass) {
  const std::set<uint32_t> waiting = {PORTLOG_DIAG_WAITING, PORTLOG_DIAG_RX_REST,
                                      PORTLOG_DIAG_HOST_SHORT, PORTLOG_DIAG_HOST_PARTIAL,
                                      PORTLOG_DIAG_NO_HEAD};
  const std::set<uint32_t> loss = {PORTLOG_DIAG_LOST_END, PORTLOG_DIAG_TWO_FLAGS,
                                   PORTLOG_DIAG_TOO_LONG, PORTLOG_DIAG_CHECK_PASS,
                                   PORTLOG_DIAG_TRUNCATED};
  // TRUNCATED is taken as the highest code. A code in neither set is expected to be a reject, so a
  // new one of another class has to be added to its set here.
  for (uint32_t code = 1; code <= PORTLOG_DIAG_TRUNCATED; ++code)
    EXPECT_EQ(portlog_diagnostic_class(code), waiting.count(code) ? PORTLOG_CLASS_WAITING
                                              : loss.count(code)  ? PORTLOG_CLASS_LOSS
                                                                  : PORTLOG_CLASS_REJECT)
        << code;
  // 0 stands for no class, both below the first code and past the last.
  EXPECT_EQ(portlog_diagnostic_class(0), 0u);
  EXPECT_EQ(portlog_diagnostic_class(PORTLOG_DIAG_TRUNCATED + 1), 0u);
}

}  // namespace
