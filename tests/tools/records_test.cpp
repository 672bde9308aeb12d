// The tool's view of stream records: every kind of every protocol as a text
// line and a JSON object, where a result alone does not tell what was
// decoded; where each record stands in the stream; diagnostics; the filters,
// prefixes and colours; and the ledger's summary.
#include "records.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "encode.h"
#include "input_decoder.h"
#include "trace_db.h"

namespace portlog::cli {
namespace {

using encode::ArgBlock;
using encode::ByteVec;

// A stream made of parts, and where each part stands in it.
class Parts {
 public:
  // The size before the insert is where the part begins: parts of 3 and 4 bytes are noted as (0,
  // 3) and (3, 4).
  Parts(std::initializer_list<ByteVec> parts) {
    for (const ByteVec& p : parts) {
      at_.push_back({bytes.size(), p.size()});
      bytes.insert(bytes.end(), p.begin(), p.end());
    }
  }
  // The JSON members of a record that covers part `i`.
  std::string where(size_t i) const {
    return "\"offset\":" + std::to_string(at_[i].first) +
           ",\"wireLength\":" + std::to_string(at_[i].second);
  }
  size_t offset(size_t i) const { return at_[i].first; }
  ByteVec bytes;

 private:
  std::vector<std::pair<size_t, size_t>> at_;
};

// Decodes the stream as one run that ends the input.
struct Decoded {
  std::string out, diagnostics;
  portlog_ledger ledger;
};
// Every diagnostic shown, those of bytes that wait for more too.
View all() {
  View v;
  v.filter.verbose = true;
  return v;
}
// Runs a fresh decoder over the stream in a single feed whose true flag marks the end of the
// input, so an unfinished frame is reported rather than kept. Entries and diagnostics go to
// separate areas; the ledger is copied out because the decoder ends with the call. A table passed
// in must stay unreleased until this returns.
Decoded decode(uint32_t protocol, const ByteVec& stream, View view = all(),
               const portlog_table* table = nullptr, int64_t time_us = 0) {
  InputDecoder d(protocol, table, std::move(view));
  RenderArea out, diagnostics;
  d.feed(stream.data(), stream.size(), true, time_us, out, diagnostics);
  Decoded r;
  r.out = out.text();
  r.diagnostics = diagnostics.text();
  r.ledger = d.ledger();
  return r;
}
View jsonl() {
  View v = all();
  v.format = Format::kJsonl;
  return v;
}

// The caller owns the table and releases it with portlog_table_release. EXPECT stands here because
// ASSERT returns without a value and so cannot be used in a function that returns one.
portlog_table* table_of(const std::string& csv) {
  std::string error;
  portlog_table* t = table_of_csv(csv, "cat.csv", error);
  EXPECT_NE(t, nullptr) << error;
  return t;
}

TEST(Records, CommonEmptyTextMisalignedAndBadFrames) {
  ByteVec misaligned = encode::common_body(1, encode::source_word("ABCD"), "x", {});
  // One byte more than a multiple of four: 8 of lead, 4 of source word, the text padded to 4, and
  // 0xEE make the 17 that come back as result -17 and in raw.
  misaligned.push_back(0xEE);
  const Parts s = {
      encode::common_frame(0x0102030405060708, encode::source_word("COMM"), "", {}),
      encode::flag_frame(encode::kCommonFraming, misaligned),
      encode::flag_frame(encode::kCommonFraming, ByteVec(12, 0x20)),
  };
  // The lead appears in JSON as its bytes in stream order, from 08 to 01, and in the text line as
  // a number, from 01 to 08. An empty text still has result 4, so the result is no measure of its
  // length. Of the two rejects the misaligned one carries raw; the twelve 0x20 bytes are a
  // multiple of four and give null.
  EXPECT_EQ(decode(PORTLOG_PROTOCOL_COMMON, s.bytes, jsonl()).out,
            "{\"kind\":\"log\"," + s.where(0) +
                ",\"result\":4,\"lead\":\"0807060504030201\",\"tag\":\"COMM/D\",\"text\":\"\"}\n"
                "{\"kind\":\"diagnostic\",\"offset\":36,\"code\":6,\"class\":\"waiting\","
                "\"reason\":null,\"dropped\":0,"
                "\"values\":[14],\"text\":\"error! rx rest 14\"}\n"
                "{\"kind\":\"reject\"," +
                s.where(1) +
                ",\"result\":-17,\"raw\":\"010000000000000041e1900878000000ee\"}\n"
                "{\"kind\":\"diagnostic\",\"offset\":50,\"code\":6,\"class\":\"waiting\","
                "\"reason\":null,\"dropped\":0,"
                "\"values\":[0],\"text\":\"error! rx rest 0\"}\n"
                "{\"kind\":\"reject\"," +
                s.where(2) + ",\"result\":-4,\"raw\":null}\n");
  const Decoded text = decode(PORTLOG_PROTOCOL_COMMON, s.bytes);
  EXPECT_EQ(text.out,
            "COMM/D 0102030405060708\n"
            "reject -17 raw 010000000000000041e1900878000000ee\n"
            "reject -4\n");
  // Before each reject, the bytes still held, on a line of its own, at the
  // first byte pending: the end flag kept.
  EXPECT_EQ(text.diagnostics, "offset 36: error! rx rest 14\noffset 50: error! rx rest 0\n");
}

TEST(Records, SocEmptyFramesAreEntries) {
  // The frame kind decides between data and log: 3 gives a data record, where word8 is shown as a
  // plain number, and the default 0 gives a log line, where word8 holds the tag and its value.
  encode::SocHeader data;
  data.value0 = 7;
  data.kind = 3;
  data.word8 = 0x11223344;  // payload length 0
  encode::SocHeader line;
  line.word8 = encode::soc_name_word("main", 9);
  line.value20 = 2;
  encode::SocHeader crlf;
  crlf.word8 = encode::soc_name_word("cr", 1);
  crlf.value22 = 4;
  crlf.value23 = 5;
  const Parts s = {
      encode::soc_frame(data, {}),  // result 0
      encode::soc_frame(line, {}),  // result 0: an empty log line
      encode::soc_line("ab", "x=%d", ArgBlock().u32(5)),
      encode::soc_frame(crlf, encode::soc_line_payload("\r\n", {})),  // renders to nothing
  };
  // The first two frames both have result 0, so the result cannot tell data from an empty log
  // line; the last has result 4 with an empty text, as its line break is not rendered.
  EXPECT_EQ(decode(PORTLOG_PROTOCOL_SOC, s.bytes, jsonl()).out,
            "{\"kind\":\"data\"," + s.where(0) +
                ",\"result\":0,\"value0\":7,\"value20\":0,\"value23\":0,"
                "\"value22\":0,\"frameKind\":3,\"value8\":287454020,\"data\":\"\"}\n"
                "{\"kind\":\"log\"," +
                s.where(1) +
                ",\"result\":0,\"value0\":0,\"value20\":2,\"tag\":\"main\","
                "\"tagLength\":5,\"tagValue\":9,\"value23\":0,\"value22\":0,\"frameKind\":0,"
                "\"text\":\"\"}\n"
                "{\"kind\":\"log\"," +
                s.where(2) +
                ",\"result\":3,\"value0\":0,\"value20\":0,\"tag\":\"ab\","
                "\"tagLength\":3,\"tagValue\":0,\"value23\":0,\"value22\":0,\"frameKind\":0,"
                "\"text\":\"x=5\"}\n"
                "{\"kind\":\"log\"," +
                s.where(3) +
                ",\"result\":4,\"value0\":0,\"value20\":0,\"tag\":\"cr\","
                "\"tagLength\":3,\"tagValue\":1,\"value23\":5,\"value22\":4,\"frameKind\":0,"
                "\"text\":\"\"}\n");
  // The text line puts value23 before value22, so the last frame ends in 5 4, and an empty text
  // leaves no blank behind it.
  EXPECT_EQ(decode(PORTLOG_PROTOCOL_SOC, s.bytes).out,
            "data 3 0x11223344 0000000000000007 0 0 0\n"
            "main:09 0000000000000000 2 0 0\n"
            "ab:00 0000000000000000 0 0 0 x=5\n"
            "cr:01 0000000000000000 0 5 4\n");
}

TEST(Records, HostEventsCarryTheirFlow) {
  // In flow fd a single byte comes first, then a 16-bit count, low byte first, then the data; in
  // fe the count is derived from what follows the first byte, so 07 aa bb cc gives 3. Flow ff
  // holds a 32-bit value from its second byte: 78 56 34 12 is 0x12345678, or 305419896.
  const Parts s = {
      encode::host_event(0xFD, {0x09, 0x02, 0x00, 'A', 'B'}),
      encode::host_event(0xFD, {0x00, 0x05, 0x00}),  // the count alone: nothing copied
      encode::host_event(0xFD, {0x00, 0x00, 0x00}),
      encode::host_event(0xFE, {0x07, 0xAA, 0xBB, 0xCC}),
      encode::host_event(0xFE, {0x00}),
      encode::host_event(0xFE, {0x00, 0x11, 0x22}),
      encode::host_event(0xFF, {0x00, 0x78, 0x56, 0x34, 0x12}),
  };
  auto event = [&](size_t i, const std::string& fields) {
    return "{\"kind\":\"event\"," + s.where(i) + ",\"result\":1," + fields + "}\n";
  };
  const std::string none = ",\"ffFlag\":0,\"ffValue\":null,\"data\":";
  // The result is 1 throughout, so flow has to tell the events apart. A count of 0 gives null data
  // in fd but an empty string in fe.
  EXPECT_EQ(
      decode(PORTLOG_PROTOCOL_HOST, s.bytes, jsonl()).out,
      event(0, "\"flow\":253,\"fdByte\":9,\"feByte\":0,\"count\":2" + none + "\"4142\"") +
          event(1, "\"flow\":253,\"fdByte\":0,\"feByte\":0,\"count\":5" + none + "null") +
          event(2, "\"flow\":253,\"fdByte\":0,\"feByte\":0,\"count\":0" + none + "null") +
          event(3, "\"flow\":254,\"fdByte\":0,\"feByte\":7,\"count\":3" + none + "\"aabbcc\"") +
          event(4, "\"flow\":254,\"fdByte\":0,\"feByte\":0,\"count\":0" + none + "\"\"") +
          event(5, "\"flow\":254,\"fdByte\":0,\"feByte\":0,\"count\":2" + none + "\"1122\"") +
          event(6,
                "\"flow\":255,\"fdByte\":0,\"feByte\":0,\"count\":0,\"ffFlag\":1,"
                "\"ffValue\":305419896,\"data\":null"));
  // The note (no bytes) appears where the count promises data that was not copied, 5 here, and not
  // where the count is 0.
  EXPECT_EQ(decode(PORTLOG_PROTOCOL_HOST, s.bytes).out,
            "event fd 09 count=2 4142\n"
            "event fd 00 count=5 (no bytes)\n"
            "event fd 00 count=0\n"
            "event fe 07 count=3 aabbcc\n"
            "event fe 00 count=0\n"
            "event fe 00 count=2 1122\n"
            "event ff value=0x12345678\n");
}

TEST(Records, HostTraceEntriesOfOneCharacterOrNoneAreLogLines) {
  const uint32_t abcd = encode::source_word("ABCD", 3);
  const uint32_t efgh = encode::source_word("EFGH", 0);
  const Parts s = {
      encode::host_trace_text(1, 2, abcd, "v", {}),  // result 1, as for an event
      encode::host_trace_text(3, 4, efgh, "", {}),   // result: the 32 bytes still pending
      encode::host_time(19, 12, 2024, 45296789),     // 12 bytes
      encode::host_packet(0x55, {}),                 // 4 bytes, -6
      encode::host_trace_text(5, 6, efgh, "", {}),   // 16 bytes; result 0: nothing pending
  };
  // The diagnostic stands at offset 44, after frames of 16, 16 and 12 bytes, and comes before the
  // reject it belongs to, with the flow 0x55 as the value 85. The time's result 33 is the length
  // of its text, and 45296789 ms after midnight is 12:34:56.789.
  EXPECT_EQ(decode(PORTLOG_PROTOCOL_HOST, s.bytes, jsonl()).out,
            "{\"kind\":\"log\"," + s.where(0) +
                ",\"result\":1,\"value6\":2,\"value4\":1,\"tag\":\"ABCD/I\","
                "\"traceId\":0,\"text\":\"v\"}\n"
                "{\"kind\":\"log\"," +
                s.where(1) +
                ",\"result\":32,\"value6\":4,\"value4\":3,\"tag\":\"EFGH/N\","
                "\"traceId\":0,\"text\":\"\"}\n"
                "{\"kind\":\"time\"," +
                s.where(2) +
                ",\"result\":33,\"text\":\"DateTime: 2024-12-19 12:34:56.789\"}\n"
                "{\"kind\":\"diagnostic\",\"offset\":44,\"code\":22,\"class\":\"reject\","
                "\"reason\":null,\"dropped\":0,"
                "\"values\":[85],\"text\":\"rda host data flowid 55\\r\\n\"}\n"
                "{\"kind\":\"reject\"," +
                s.where(3) +
                ",\"result\":-6}\n"
                "{\"kind\":\"log\"," +
                s.where(4) +
                ",\"result\":0,\"value6\":6,\"value4\":5,\"tag\":\"EFGH/N\","
                "\"traceId\":0,\"text\":\"\"}\n");
  EXPECT_EQ(decode(PORTLOG_PROTOCOL_HOST, s.bytes).out,
            "ABCD/I 1 2 - v\n"
            "EFGH/N 3 4 -\n"
            "DateTime: 2024-12-19 12:34:56.789\n"
            "reject -6\n"
            "EFGH/N 5 6 -\n");
}

TEST(Records, DiagNamesTextsFromAnUnsortedCatalogueAndShowsOtherFrames) {
  // Ids are out of order and written in hex and decimal, and one lies above the signed 32-bit
  // range; 2147483647 is 0x7FFFFFFF. The lookups below must not depend on the order of the rows.
  portlog_table* table =
      table_of("id,text\n0x80000001,\"hi %d\"\n0x10005236,\"\"\n2147483647,lo %u\n");
  encode::DiagHeader h;
  h.word0 = 1;
  h.word12 = 2;
  h.source = encode::source_word("TRCE", 2);
  ByteVec other = encode::diag_body(h, encode::text_area("x"));
  // Makes the body something other than a diag log frame: the byte appears as the first value of
  // the diagnostic, 153, and the decoder gives result 1 with notDiag set, not a reject.
  other[6] = 0x99;
  const Parts s = {
      encode::diag_trace_frame(h, 0x7FFFFFFF, ArgBlock().u32(1)),
      encode::diag_trace_frame(h, 0x80000001, ArgBlock().u32(2)),
      encode::diag_trace_frame(h, PORTLOG_RAW_RECORD_ID, ArgBlock().diag_star(0xCAFE, "xyz")),
      encode::flag_frame(encode::kDiagFraming, other),
      encode::diag_trace_frame(h, 0x7FFFFFFE, {}),  // not in the catalogue: -2
  };
  View unstamped = jsonl();
  // A raw record is otherwise stamped with the time of decoding, which no fixed text could match;
  // without stamps it shows 0 seconds and 0 microseconds.
  unstamped.stamps = false;
  const std::string head = ",\"word12\":2,\"word0\":1,\"tag\":\"TRCE/W\",";
  EXPECT_EQ(
      decode(PORTLOG_PROTOCOL_DIAG, s.bytes, unstamped, table).out,
      "{\"kind\":\"log\"," + s.where(0) + ",\"result\":4" + head +
          "\"traceId\":2147483647,\"text\":\"lo 1\"}\n" + "{\"kind\":\"log\"," + s.where(1) +
          ",\"result\":4" + head + "\"traceId\":2147483649,\"text\":\"hi 2\"}\n" +
          "{\"kind\":\"raw\"," + s.where(2) + ",\"result\":19" + head +
          "\"traceId\":268456502,\"seconds\":0,\"microseconds\":0,\"length\":3,"
          "\"data\":\"78797a\"}\n"
          "{\"kind\":\"diagnostic\",\"offset\":123,\"code\":11,\"class\":\"reject\",\"reason\":"
          "null,"
          "\"dropped\":0,\"values\":[153,37272],\"text\":\"diag data id 99 9198\\r\\n\"}\n"
          "{\"kind\":\"other\"," +
          s.where(3) +
          ",\"result\":1,\"notDiag\":1}\n"
          "{\"kind\":\"diagnostic\",\"offset\":149,\"code\":13,\"class\":\"reject\",\"reason\":"
          "null,"
          "\"dropped\":0,\"values\":[2147483646],\"text\":\"diag data traceId 7ffffffe\\r\\n\"}\n"
          "{\"kind\":\"reject\"," +
          s.where(4) + ",\"result\":-2}\n");
  unstamped.format = Format::kText;
  EXPECT_EQ(decode(PORTLOG_PROTOCOL_DIAG, s.bytes, unstamped, table).out,
            "TRCE/W 00000001 00000002 0x7fffffff lo 1\n"
            "TRCE/W 00000001 00000002 0x80000001 hi 2\n"
            "TRCE/W 00000001 00000002 0x10005236 raw 0.000000 3 78797a\n"
            "other (not a diag log frame)\n"
            "reject -2\n");
  // Released after the second decode, the last to read it.
  portlog_table_release(table);
}

TEST(Records, RawRecordsShowTheStampTheLibraryWrote) {
  portlog_table* table = table_of("0x10005236,\n");
  encode::DiagHeader h;
  const ByteVec frame =
      encode::diag_trace_frame(h, PORTLOG_RAW_RECORD_ID, ArgBlock().diag_star(0, "q"));
  // The stamp comes from the clock, so it is bracketed by readings on both sides and allowed one
  // second beyond either.
  const long long before = static_cast<long long>(std::time(nullptr));
  const std::string out = decode(PORTLOG_PROTOCOL_DIAG, frame, jsonl(), table).out;
  const long long after = static_cast<long long>(std::time(nullptr));
  // Before the ASSERTs, which would return early and leave the table unreleased.
  portlog_table_release(table);
  // The opening quote keeps the search from matching inside microseconds. The key is 10 characters
  // long, so at + 10 is the first digit, and stoll stops at the comma.
  const size_t at = out.find("\"seconds\":");
  ASSERT_NE(at, std::string::npos) << out;
  const long long seconds = std::stoll(out.substr(at + 10));
  EXPECT_GE(seconds, before - 1);
  EXPECT_LE(seconds, after + 1);
  const size_t us = out.find("\"microseconds\":");
  ASSERT_NE(us, std::string::npos) << out;
  EXPECT_LT(std::stoll(out.substr(us + 15)), 1000000);
  EXPECT_NE(out.find(",\"length\":1,\"data\":\"71\"}"), std::string::npos) << out;
}

TEST(Records, DiagnosticsAreLinesAndJsonObjectsWithWhatTheyDropped) {
  // Junk, a flag in front of a frame's start flag, the frame, and half a
  // frame at the end, which waits and is then dropped as truncated.
  const ByteVec frame =
      encode::common_frame(5, encode::source_word("ABCD"), "v=%u", encode::ArgBlock().u32(7));
  // The parts stand at offsets 0, 2 and 3, and the half frame at 3 plus the frame's length. The
  // losses are 2 junk bytes, 1 flag and 9 truncated bytes, the 12 the summary counts as dropped.
  const Parts s = {{1, 2}, {0x7E}, frame, ByteVec(frame.begin(), frame.begin() + 9)};
  const std::string end = std::to_string(s.offset(3));
  const Decoded j = decode(PORTLOG_PROTOCOL_COMMON, s.bytes, jsonl());
  EXPECT_EQ(
      j.out,
      "{\"kind\":\"diagnostic\",\"offset\":2,\"code\":4,\"class\":\"loss\",\"reason\":\"flag\","
      "\"dropped\":1,\"values\":[],\"text\":\"2 flag\\r\\n\"}\n"
      "{\"kind\":\"log\"," +
          s.where(2) +
          ",\"result\":3,\"lead\":\"0500000000000000\",\"tag\":\"ABCD/D\",\"text\":"
          "\"v=7\"}\n"
          "{\"kind\":\"diagnostic\",\"offset\":" +
          end +
          ",\"code\":3,\"class\":\"waiting\",\"reason\":null,\"dropped\":0,"
          "\"values\":[9],\"text\":\"rest 9byte\\r\\n\"}\n"
          "{\"kind\":\"diagnostic\",\"offset\":" +
          end +
          ",\"code\":23,\"class\":\"loss\",\"reason\":\"truncated\",\"dropped\":9,\"values\":[9],"
          "\"text\":\"end of input: 9 bytes of an unfinished frame\\r\\n\"}\n");
  const Decoded t = decode(PORTLOG_PROTOCOL_COMMON, s.bytes);
  EXPECT_EQ(t.out, "ABCD/D 0000000000000005 v=7\n");
  EXPECT_EQ(t.diagnostics, "offset 2: 2 flag\noffset " + end + ": rest 9byte\noffset " + end +
                               ": end of input: 9 bytes of an unfinished frame\n");
  // The junk is counted as dropped without adding a diagnostic of loss: those two are the flag and
  // the truncation.
  EXPECT_EQ(summary(t.ledger),
            "read " + std::to_string(s.bytes.size()) +
                " bytes: 1 entries (log 1), 0 rejects, 12 bytes dropped (junk x1 2 bytes, "
                "flag x1 1 bytes, truncated x1 9 bytes), 3 diagnostics (loss 2, waiting 1)");
  // jsonl makes the lines too, unless the view leaves them out (decode
  // without --diagnostics, which has nowhere to show them).
  EXPECT_EQ(j.diagnostics, t.diagnostics);
  View objects_only = jsonl();
  objects_only.diagnostic_lines = false;
  const Decoded o = decode(PORTLOG_PROTOCOL_COMMON, s.bytes, objects_only);
  EXPECT_EQ(o.out, j.out);
  EXPECT_EQ(o.diagnostics, "");
  // By default the bytes that wait for more are counted, and not shown.
  const Decoded quiet = decode(PORTLOG_PROTOCOL_COMMON, s.bytes, View{});
  EXPECT_EQ(quiet.diagnostics,
            "offset 2: 2 flag\noffset " + end + ": end of input: 9 bytes of an unfinished frame\n");
  EXPECT_EQ(summary(quiet.ledger), summary(t.ledger));
}

TEST(Records, DiagnosticValuesShownWithTheirSign) {
  // Two bytes pending: "rda host data len %d" shows their number minus 4.
  const Decoded d = decode(PORTLOG_PROTOCOL_HOST, {0xAD, 0x00}, jsonl());
  // Two bytes minus 4 is -2; taken as unsigned 32 bits it would read 4294967294. Just the first
  // line is compared, so what the end of the input adds is left out.
  EXPECT_EQ(d.out.substr(0, d.out.find('\n')),
            "{\"kind\":\"diagnostic\",\"offset\":0,\"code\":14,\"class\":\"waiting\",\"reason\":"
            "null,\"dropped\":0,"
            "\"values\":[-2],\"text\":\"rda host data len -2\\r\\n\"}");
}

TEST(Records, FiltersKeepEntriesAndAlwaysShowRejectsAndDiagnostics) {
  const Parts s = {
      encode::host_trace_text(1, 0, encode::source_word("MAIN", 1), "main error", {}),
      encode::host_trace_text(2, 0, encode::source_word("RRC ", 2), "rrc warning", {}),
      encode::host_trace_text(3, 0, encode::source_word("RRC ", 5), "rrc verbose", {}),
      encode::host_event(0xFD, {0x09, 0x01, 0x00, 'A'}),
      encode::host_packet(0x55, {}),  // -6
  };
  struct Case {
    const char* what;
    Filter filter;
    std::string want;
  };
  const std::string reject = "reject -6\n";
  // A filter lists the highest level shown, the tags, the pattern and quiet. Level -1 sets no
  // limit, 2 keeps E and W and drops V, and 0 keeps N, which no trace here has. RRC matches the
  // tag padded with a blank. The event has neither level nor tag and passes just the empty filter.
  // Patterns are tried on the text: ^rrc matches although the line starts with RRC /W, and r+[co]
  // finds rro in main error.
  const Case cases[] = {
      {"nothing",
       {},
       "MAIN/E 1 0 - main error\nRRC /W 2 0 - rrc warning\n"
       "RRC /V 3 0 - rrc verbose\nevent fd 09 count=1 41\n" +
           reject},
      {"level W",
       {1 + 1, {}, nullptr, false},
       "MAIN/E 1 0 - main error\nRRC /W 2 0 - rrc warning\n" + reject},
      {"level N", {0, {}, nullptr, false}, reject},
      {"tag RRC",
       {-1, {"RRC"}, nullptr, false},
       "RRC /W 2 0 - rrc warning\nRRC /V 3 0 - rrc verbose\n" + reject},
      {"tags MAIN and RRC, level W",
       {2, {"MAIN", "RRC"}, nullptr, false},
       "MAIN/E 1 0 - main error\nRRC /W 2 0 - rrc warning\n" + reject},
      {"grep",
       {-1, {}, std::make_shared<const std::regex>("r+[co]"), false},
       "MAIN/E 1 0 - main error\nRRC /W 2 0 - rrc warning\nRRC /V 3 0 - rrc verbose\n" + reject},
      {"grep, level W",
       {2, {}, std::make_shared<const std::regex>("^rrc"), false},
       "RRC /W 2 0 - rrc warning\n" + reject},
      {"quiet",
       {-1, {"RRC"}, nullptr, true},
       "RRC /W 2 0 - rrc warning\nRRC /V 3 0 - rrc verbose\n"},
  };
  for (const Case& c : cases) {
    View v;
    v.filter = c.filter;
    const Decoded d = decode(PORTLOG_PROTOCOL_HOST, s.bytes, v);
    EXPECT_EQ(d.out, c.want) << c.what;
    // Quiet also silences diagnostics, the one case where the area is empty; the others show the
    // diagnostic of the rejected packet.
    EXPECT_EQ(d.diagnostics.empty(), c.filter.quiet) << c.what << ": " << d.diagnostics;
    EXPECT_EQ(entries_of(d.ledger), 4u) << c.what << ": the filters count everything";
  }
}

TEST(Records, LinesCarryTheTimeTheInputsNameAndTheLevelsColour) {
  const Parts s = {
      encode::host_trace_text(1, 0, encode::source_word("MAIN", 1), "t\xe9xt\x1b", {}),
      encode::host_packet(0x55, {}),
  };
  // 2024-02-29 23:59:58.000042 UTC
  const int64_t at = 1709251198000042;
  struct Case {
    const char* what;
    Format format;
    Clock clock;
    bool terminal, color;
    const char* name;
    std::string want, diagnostics;
  };
  const std::string diag = "offset 20: rda host data flowid 55\n";
  // Red, code 31, marks the level E line and is reset before the line break; the reject stays
  // plain. The JSON case asks for terminal and colour too and gets neither, and its diagnostics
  // line keeps the text form.
  const Case cases[] = {
      {"utc", Format::kText, Clock::kUtc, false, false, "",
       "2024-02-29T23:59:58.000042Z MAIN/E 1 0 - t\xe9xt\\x1b\n"
       "2024-02-29T23:59:58.000042Z reject -6\n",
       "2024-02-29T23:59:58.000042Z " + diag},
      {"relative, named", Format::kText, Clock::kRelative, false, false, "host:a",
       "2.500000 [host:a] MAIN/E 1 0 - t\xe9xt\\x1b\n2.500000 [host:a] reject -6\n",
       "2.500000 [host:a] " + diag},
      {"terminal, colour", Format::kText, Clock::kNone, true, true, "",
       "\x1b[31mMAIN/E 1 0 - t\\xe9xt\\x1b\x1b[0m\nreject -6\n", diag},
      {"jsonl", Format::kJsonl, Clock::kUtc, true, true, "host:a",
       "{\"kind\":\"log\",\"input\":\"host:a\",\"received\":\"2024-02-29T23:59:58.000042Z\","
       "\"offset\":0,\"wireLength\":20,\"result\":5,\"value6\":0,\"value4\":1,\"tag\":\"MAIN/E\","
       "\"traceId\":0,\"text\":\"t\\u00e9xt\\u001b\"}\n"
       "{\"kind\":\"diagnostic\",\"input\":\"host:a\",\"received\":"
       "\"2024-02-29T23:59:58.000042Z\",\"offset\":20,\"code\":22,\"class\":\"reject\",\"reason\":"
       "null,\"dropped\":0,"
       "\"values\":[85],\"text\":\"rda host data flowid 55\\r\\n\"}\n"
       "{\"kind\":\"reject\",\"input\":\"host:a\",\"received\":\"2024-02-29T23:59:58.000042Z\","
       "\"offset\":20,\"wireLength\":4,\"result\":-6}\n",
       "2024-02-29T23:59:58.000042Z [host:a] " + diag},
  };
  for (const Case& c : cases) {
    View v;
    v.format = c.format;
    v.clock = c.clock;
    // 2.5 seconds before the records, which the relative clock shows as 2.500000; the other clocks
    // show nothing of it.
    v.start_us = at - 2500000;
    v.terminal = c.terminal;
    v.color = c.color;
    v.name = c.name;
    const Decoded d = decode(PORTLOG_PROTOCOL_HOST, s.bytes, v, nullptr, at);
    EXPECT_EQ(d.out, c.want) << c.what;
    EXPECT_EQ(d.diagnostics, c.diagnostics) << c.what;
  }
}

TEST(Records, SummaryNamesEveryKindCodeAndReason) {
  portlog_ledger l = {};
  // With nothing counted, the lists in brackets and the pending part are left out.
  EXPECT_EQ(summary(l), "read 0 bytes: 0 entries, 0 rejects, 0 bytes dropped, 0 diagnostics");
  // Above 2^32, so the total must be carried in 64 bits.
  l.fed = 123456789012ull;
  // Entries are event, log and time, 1 + 2 + 4 = 7; rejects and diagnostics have counts of their
  // own.
  l.records[PORTLOG_ENTRY_LOG] = 2;
  l.records[PORTLOG_ENTRY_EVENT] = 1;
  l.records[PORTLOG_ENTRY_TIME] = 4;
  l.records[PORTLOG_ENTRY_REJECT] = 3;
  l.records[PORTLOG_ENTRY_DIAGNOSTIC] = 9;
  l.diagnostics[PORTLOG_CLASS_WAITING] = 6;
  l.diagnostics[PORTLOG_CLASS_LOSS] = 3;
  // Slots stand for the negated result, 4 for -4 and 10 for -10. Slot 0 is for misaligned frames,
  // whose result is no fixed code, such as the -17 of a 17-byte body.
  l.rejects[0] = 1;
  l.reject_bytes[0] = 17;
  l.rejects[4] = 1;
  l.reject_bytes[4] = 20;
  l.rejects[10] = 1;
  l.reject_bytes[10] = 4;
  // Set to agree with the reasons below, 2 flag bytes and 28 under no-head.
  l.dropped = 30;
  l.drops[PORTLOG_DROP_FLAG] = 2;
  l.drop_bytes[PORTLOG_DROP_FLAG] = 2;
  l.drops[PORTLOG_DROP_NO_HEAD] = 1;
  l.drop_bytes[PORTLOG_DROP_NO_HEAD] = 28;
  l.pending = 5;
  EXPECT_EQ(summary(l),
            "read 123456789012 bytes: 7 entries (event 1, log 2, time 4), 3 rejects (misaligned "
            "x1 17 bytes, -10 x1 4 bytes, -4 x1 20 bytes), 30 bytes dropped (no-head x1 28 "
            "bytes, flag x2 2 bytes), 9 diagnostics (loss 3, waiting 6), 5 bytes pending");
}

}  // namespace
}  // namespace portlog::cli
