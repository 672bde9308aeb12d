// The tool's decoder loops against the library: every entry comes out, also
// where a result alone does not tell what was decoded, with the fields the
// decoder wrote.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "decode.h"
#include "encode.h"
#include "library_state.h"
#include "trace_db.h"

namespace portlog::cli {
namespace {

using encode::ArgBlock;
using encode::ByteVec;
using encode::concat;

// Tests build a stream with the encoders, run it through decode() and compare the whole output. A
// new decoder and sink are made for each call, so one stream can be decoded once per format.
class ToolDecoders : public test::LibraryTest {
 protected:
  // Feeds the stream as one chunk; the library's lines are kept off the output.
  std::string decode(const std::string& protocol, const ByteVec& stream,
                     Format format = Format::kJsonl, bool stamps = false) {
    DecoderOptions options;
    options.stamps = stamps;
    const std::unique_ptr<StreamDecoder> decoder = make_decoder(protocol, options);
    std::string out;
    EntrySink sink(&out, format);
    // The library's lines are gathered over all calls, so a test can search them after decoding.
    diagnostics_ +=
        test::capture_stdout([&] { decoder->feed(stream.data(), uint32_t(stream.size()), sink); });
    return out;
  }
  std::string diagnostics_;
};

TEST_F(ToolDecoders, CommonEmptyTextMisalignedAndBadFrames) {
  ByteVec misaligned = encode::common_body(1, encode::source_word("ABCD"), "x", {});
  // The body was 8 bytes of stamp, 4 of source and 4 of padded text. The extra byte makes 17, and
  // the reject shows -17 together with all 17 raw bytes.
  misaligned.push_back(0xEE);
  const ByteVec stream = concat({
      encode::common_frame(0x0102030405060708, encode::source_word("COMM"), "", {}),
      encode::flag_frame(encode::kCommonFraming, misaligned),
      encode::flag_frame(encode::kCommonFraming, ByteVec(12, 0x20)),
  });
  // The empty text still gives result 4, so the result cannot serve as the text's length. The
  // reject with -4 has no bytes to show, hence the null.
  EXPECT_EQ(decode("common", stream),
            "{\"kind\":\"log\",\"result\":4,\"lead\":\"0807060504030201\",\"tag\":\"COMM/D\","
            "\"text\":\"\"}\n"
            "{\"kind\":\"reject\",\"result\":-17,\"raw\":\"010000000000000041e1900878000000ee\"}\n"
            "{\"kind\":\"reject\",\"result\":-4,\"raw\":null}\n");
  // JSON lists the lead bytes as they lie in the frame, low byte first; the text format prints the
  // same eight bytes as one number, 0102030405060708.
  EXPECT_EQ(decode("common", stream, Format::kText),
            "COMM/D 0102030405060708\n"
            "reject -17 raw 010000000000000041e1900878000000ee\n"
            "reject -4\n");
}

TEST_F(ToolDecoders, SocEmptyFramesAreEntriesAndHoldNothingBack) {
  encode::SocHeader data;
  data.value0 = 7;
  data.kind = 3;
  data.word8 = 0x11223344;  // payload length 0
  encode::SocHeader line;
  // The tag length counts one more than the characters: "main" gives 5 and "cr" gives 3. The 9
  // comes back as tagValue, shown as ":09" in text.
  line.word8 = encode::soc_name_word("main", 9);
  line.value20 = 2;
  encode::SocHeader crlf;
  crlf.word8 = encode::soc_name_word("cr", 1);
  crlf.value22 = 4;
  crlf.value23 = 5;
  // The two frames with result 0 come first. A loop that took 0 for the end of the input would
  // lose the two lines behind them.
  const ByteVec stream = concat({
      encode::soc_frame(data, {}),  // result 0
      encode::soc_frame(line, {}),  // result 0: an empty log line
      encode::soc_line("ab", "x=%d", ArgBlock().u32(5)),
      encode::soc_frame(crlf, encode::soc_line_payload("\r\n", {})),  // renders to nothing
  });
  // Kind 3 comes out as data and kind 0 as a log line. The word 0x11223344 appears in decimal,
  // 287454020. The last line has result 4 but an empty text, as its line end is dropped.
  EXPECT_EQ(decode("soc", stream),
            "{\"kind\":\"data\",\"result\":0,\"value0\":7,\"value20\":0,\"value23\":0,"
            "\"value22\":0,\"frameKind\":3,\"value8\":287454020,\"data\":\"\"}\n"
            "{\"kind\":\"log\",\"result\":0,\"value0\":0,\"value20\":2,\"tag\":\"main\","
            "\"tagLength\":5,\"tagValue\":9,\"value23\":0,\"value22\":0,\"frameKind\":0,"
            "\"text\":\"\"}\n"
            "{\"kind\":\"log\",\"result\":3,\"value0\":0,\"value20\":0,\"tag\":\"ab\","
            "\"tagLength\":3,\"tagValue\":0,\"value23\":0,\"value22\":0,\"frameKind\":0,"
            "\"text\":\"x=5\"}\n"
            "{\"kind\":\"log\",\"result\":4,\"value0\":0,\"value20\":0,\"tag\":\"cr\","
            "\"tagLength\":3,\"tagValue\":1,\"value23\":5,\"value22\":4,\"frameKind\":0,"
            "\"text\":\"\"}\n");
  // The last three numbers are value20, value23 and value22 in that order, which the "cr" line
  // shows with 0 5 4.
  EXPECT_EQ(decode("soc", stream, Format::kText),
            "data 3 0x11223344 0000000000000007 0 0 0\n"
            "main:09 0000000000000000 2 0 0\n"
            "ab:00 0000000000000000 0 0 0 x=5\n"
            "cr:01 0000000000000000 0 5 4\n");
}

// The result is 1 for all of these events, so the flow has to be worked out from the fields
// written. A nonzero fdByte means FD and a nonzero feByte means FE. When both are zero, a count
// without bytes still points to FD, but a count of 0 or one with its bytes fits either, so the
// flow is null.
TEST_F(ToolDecoders, HostEventsAreToldApartWhereTheOutputsAllow) {
  // An FD event carries its byte and then a 16-bit count, low byte first: 02 00 is 2. An FE event
  // has no count, so its count is the number of bytes after the first. The FF value 78 56 34 12
  // reads as 0x12345678, or 305419896.
  const ByteVec stream = concat({
      encode::host_event(0xFD, {0x09, 0x02, 0x00, 'A', 'B'}),
      encode::host_event(0xFD, {0x00, 0x05, 0x00}),  // the count alone: nothing copied
      encode::host_event(0xFD, {0x00, 0x00, 0x00}),
      encode::host_event(0xFE, {0x07, 0xAA, 0xBB, 0xCC}),
      encode::host_event(0xFE, {0x00}),
      encode::host_event(0xFE, {0x00, 0x11, 0x22}),
      encode::host_event(0xFF, {0x00, 0x78, 0x56, 0x34, 0x12}),
  });
  // Shared by the six events that are not FF; the FF event writes its own flag and value.
  const std::string tail = ",\"ffFlag\":0,\"ffValue\":null,\"data\":";
  EXPECT_EQ(decode("host", stream),
            "{\"kind\":\"event\",\"result\":1,\"flow\":253,\"fdByte\":9,\"feByte\":0,\"count\":2" +
                tail + "\"4142\"}\n" +
                "{\"kind\":\"event\",\"result\":1,\"flow\":253,\"fdByte\":0,\"feByte\":0,"
                "\"count\":5" +
                tail + "null}\n" +
                "{\"kind\":\"event\",\"result\":1,\"flow\":null,\"fdByte\":0,\"feByte\":0,"
                "\"count\":0" +
                tail + "\"\"}\n" +
                "{\"kind\":\"event\",\"result\":1,\"flow\":254,\"fdByte\":0,\"feByte\":7,"
                "\"count\":3" +
                tail + "\"aabbcc\"}\n" +
                "{\"kind\":\"event\",\"result\":1,\"flow\":null,\"fdByte\":0,\"feByte\":0,"
                "\"count\":0" +
                tail + "\"\"}\n" +
                "{\"kind\":\"event\",\"result\":1,\"flow\":null,\"fdByte\":0,\"feByte\":0,"
                "\"count\":2" +
                tail + "\"1122\"}\n" +
                "{\"kind\":\"event\",\"result\":1,\"flow\":255,\"fdByte\":0,\"feByte\":0,"
                "\"count\":0,\"ffFlag\":1,\"ffValue\":305419896,\"data\":null}\n");
  // Text marks the undecided flow as "fd/fe" and a count without copied bytes as "(no bytes)".
  EXPECT_EQ(decode("host", stream, Format::kText),
            "event fd 09 count=2 4142\n"
            "event fd 00 count=5 (no bytes)\n"
            "event fd/fe 00 count=0\n"
            "event fe 07 count=3 aabbcc\n"
            "event fd/fe 00 count=0\n"
            "event fd/fe 00 count=2 1122\n"
            "event ff value=0x12345678\n");
}

TEST_F(ToolDecoders, HostTraceEntriesOfOneCharacterOrNoneAreLogLines) {
  const uint32_t abcd = encode::source_word("ABCD", 3);
  const uint32_t efgh = encode::source_word("EFGH", 0);
  // For an empty text the result is what is still pending: 12 + 4 + 16 = 32 after the second
  // entry, and 0 after the last. Neither number tells that a log line was decoded, so the loop has
  // to look at the fields written.
  const ByteVec stream = concat({
      encode::host_trace_text(1, 2, abcd, "v", {}),  // result 1, as for an event
      encode::host_trace_text(3, 4, efgh, "", {}),   // result: the 32 bytes still pending
      encode::host_time(19, 12, 2024, 45296789),     // 12 bytes
      encode::host_packet(0x55, {}),                 // 4 bytes, -6
      encode::host_trace_text(5, 6, efgh, "", {}),   // 16 bytes; result 0: nothing pending
  });
  // The time value is milliseconds of the day: 45296789 is 12 h, 34 min, 56 s and 789 ms. Its
  // result, 33, is the length of the text. The reject of the short packet does not stop the entry
  // behind it.
  EXPECT_EQ(decode("host", stream),
            "{\"kind\":\"log\",\"result\":1,\"value6\":2,\"value4\":1,\"tag\":\"ABCD/I\","
            "\"traceId\":0,\"text\":\"v\"}\n"
            "{\"kind\":\"log\",\"result\":32,\"value6\":4,\"value4\":3,\"tag\":\"EFGH/N\","
            "\"traceId\":0,\"text\":\"\"}\n"
            "{\"kind\":\"time\",\"result\":33,\"text\":\"DateTime: 2024-12-19 12:34:56.789\"}\n"
            "{\"kind\":\"reject\",\"result\":-6}\n"
            "{\"kind\":\"log\",\"result\":0,\"value6\":6,\"value4\":5,\"tag\":\"EFGH/N\","
            "\"traceId\":0,\"text\":\"\"}\n");
  // A trace id of 0 is shown as "-", and an empty text leaves no space at the end of the line.
  EXPECT_EQ(decode("host", stream, Format::kText),
            "ABCD/I 1 2 - v\n"
            "EFGH/N 3 4 -\n"
            "DateTime: 2024-12-19 12:34:56.789\n"
            "reject -6\n"
            "EFGH/N 5 6 -\n");
}

TEST_F(ToolDecoders, DiagNamesTextsFromAnUnsortedCatalogueAndShowsOtherFrames) {
  std::vector<TraceText> catalogue;
  std::string error;
  // Ids may be hexadecimal or decimal, and a quoted empty text is a valid entry; 2147483647 is
  // 0x7FFFFFFF.
  ASSERT_TRUE(parse_trace_db("id,text\n0x80000001,\"hi %d\"\n0x10005236,\"\"\n2147483647,lo %u\n",
                             "cat.csv", catalogue, error))
      << error;
  // The library's table takes ascending ids only. In file order the second id is lower than the
  // first, which would cost the whole table, so the ids must be sorted before they are added.
  test::capture_stdout([&] { load_trace_db(catalogue); });

  encode::DiagHeader h;
  h.word0 = 1;
  h.word12 = 2;
  h.source = encode::source_word("TRCE", 2);
  ByteVec other = encode::diag_body(h, encode::text_area("x"));
  // Changing this one byte of a valid body turns the frame into one that is not a diag log frame;
  // it is reported as "other" and not as a reject.
  other[6] = 0x99;
  const ByteVec stream = concat({
      encode::diag_trace_frame(h, 0x7FFFFFFF, ArgBlock().u32(1)),
      encode::diag_trace_frame(h, 0x80000001, ArgBlock().u32(2)),
      encode::diag_trace_frame(h, PORTLOG_RAW_RECORD_ID, ArgBlock().diag_star(0xCAFE, "xyz")),
      encode::flag_frame(encode::kDiagFraming, other),
      encode::diag_trace_frame(h, 0x7FFFFFFE, {}),  // not in the catalogue: -2
  });
  const std::string head = "\"word12\":2,\"word0\":1,\"tag\":\"TRCE/W\",";
  // The ids on both sides of the sign bit find their own texts. The raw record's id, 268456502, is
  // 0x10005236, and its stamp is zero because stamps are off here.
  EXPECT_EQ(decode("diag", stream),
            "{\"kind\":\"log\",\"result\":4," + head +
                "\"traceId\":2147483647,\"text\":\"lo 1\"}\n" + "{\"kind\":\"log\",\"result\":4," +
                head + "\"traceId\":2147483649,\"text\":\"hi 2\"}\n" +
                "{\"kind\":\"raw\",\"result\":19," + head +
                "\"traceId\":268456502,\"seconds\":0,\"microseconds\":0,\"length\":3,"
                "\"data\":\"78797a\"}\n"
                "{\"kind\":\"other\",\"result\":1,\"notDiag\":1}\n"
                "{\"kind\":\"reject\",\"result\":-2}\n");
  // Text puts word0 before word12, the reverse of the JSON order.
  EXPECT_EQ(decode("diag", stream, Format::kText),
            "TRCE/W 00000001 00000002 0x7fffffff lo 1\n"
            "TRCE/W 00000001 00000002 0x80000001 hi 2\n"
            "TRCE/W 00000001 00000002 0x10005236 raw 0.000000 3 78797a\n"
            "other (not a diag log frame)\n"
            "reject -2\n");
  EXPECT_EQ(diagnostics_.find("error! now id"), std::string::npos);
}

TEST_F(ToolDecoders, RawRecordsShowTheStampTheLibraryWrote) {
  // The raw record's id needs a catalogue entry even though its text is empty.
  std::vector<TraceText> catalogue = {{PORTLOG_RAW_RECORD_ID, ""}};
  test::capture_stdout([&] { load_trace_db(catalogue); });
  encode::DiagHeader h;
  const ByteVec frame =
      encode::diag_trace_frame(h, PORTLOG_RAW_RECORD_ID, ArgBlock().diag_star(0, "q"));
  // The clock is read before and after decoding, so the stamp has to fall between the two, with a
  // second of slack on either side.
  const long long before = static_cast<long long>(std::time(nullptr));
  const std::string out = decode("diag", frame, Format::kJsonl, true);
  const long long after = static_cast<long long>(std::time(nullptr));
  // The opening quote keeps this from matching inside "microseconds". The key is 10 characters
  // long, so the number starts at at + 10; for the microseconds below it is 15.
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

TEST(ToolSummary, CountsEntriesByKindAndRejectsByCode) {
  std::string out;
  EntrySink sink(&out, Format::kText);
  EXPECT_EQ(sink.summary(0), "decoded 0 bytes: 0 entries, 0 rejects");
  JsonLine j;
  sink.entry("log", "a", j);
  sink.entry("event", "b", j);
  sink.entry("log", "c", j);
  sink.reject(-4, "r", j);
  sink.reject(-10, "r", j);
  sink.reject(-4, "r", j);
  // Kinds are listed by name and codes in ascending order, not in the order they arrived, so -10
  // precedes -4. The byte count is beyond 32 bits.
  EXPECT_EQ(sink.summary(123456789012ull),
            "decoded 123456789012 bytes: 3 entries (event 1, log 2), 3 rejects (-10 x1, -4 x2)");
  // Entries and rejects write one line apiece, while summary() adds nothing to the output.
  EXPECT_EQ(out, "a\nb\nc\nr\nr\nr\n");
}

}  // namespace
}  // namespace portlog::cli
