/*
 * Drives pyAnalyzeHost, which collects stream bytes across calls and decodes at most one reported
 * packet per call. The fixture fills every output with a marker before each call, so a test can
 * tell a written field from an untouched one. A caller feeds a chunk and then calls with no bytes
 * until the need-more flag is set; a packet cut by a chunk's end stays pending for the next feed.
 * Negative results are rejections, after which many tests call pyCommonlogInit to start again
 * without pending bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "encode.h"
#include "library_state.h"

namespace portlog::test {
namespace {

using encode::ArgBlock;
using encode::ByteVec;
using encode::concat;
using encode::host_event;
using encode::host_packet;
using encode::source_word;

// What one call returned and wrote; fields the call did not write keep 0xEE.
struct Call {
  int32_t result;
  std::string printed;
  std::string out;
  uint32_t value6, value4, trace_id, ff_value;
  uint8_t need_more, time_flag, ff_flag, fd_byte, fe_byte;
  uint16_t count;
  std::string tag;

  // The result and flags, compactly, for comparing whole decodes.
  std::string summary() const {
    // The printed text stays out of the summary, because a stream fed in pieces prints waiting
    // lines that the same stream fed whole does not.
    return std::to_string(result) + " m" + std::to_string(need_more) + " t" +
           std::to_string(time_flag) + " f" + std::to_string(ff_flag) + " " +
           std::to_string(fd_byte) + "/" + std::to_string(fe_byte) + "/" + std::to_string(count) +
           " " + tag + " " + out;
  }
};

// Each test starts with two registered texts: identifier 0x42 with a number and a string, and the
// raw record identifier with an empty text.
class Host : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    capture_stdout([] {
      pyInitUISTraceDB(4);
      const char text[] = "id %u %s";
      pyAddUISTraceDBItem(0x42, text, sizeof text);
      pyAddUISTraceDBItem(PORTLOG_RAW_RECORD_ID, "", 1);
    });
  }

  Call feed(const ByteVec& chunk) {
    Call c{};
    c.value6 = c.value4 = c.trace_id = c.ff_value = 0xEEEEEEEE;
    c.need_more = c.time_flag = c.ff_flag = c.fd_byte = c.fe_byte = 0xEE;
    c.count = 0xEEEE;
    SourceTag tag;
    // With 0xEE in the slash field, a tag the call did not write can't pass for a real one and
    // shows as "-".
    std::memset(&tag, 0xEE, sizeof tag);
    c.printed = capture(c.result, [&] {
      return pyAnalyzeHost(chunk.data(), uint32_t(chunk.size()), out_.data(), &c.value6, &c.value4,
                           &tag, &c.trace_id, &c.need_more, &c.time_flag, &c.ff_flag, &c.fd_byte,
                           &c.fe_byte, &c.count, &c.ff_value);
    });
    c.tag = tag.slash == '/' ? std::string(reinterpret_cast<const char*>(&tag), 6) : "-";
    // What the output area received: the event bytes, or the text.
    size_t n = 0;
    // A result of 1 without the 0xFF flag is read as an event, whose size is in count; other
    // positive results are the length of the text or record. While the decoder waits, a positive
    // result is the number of pending bytes, so it must not be used as an output size.
    if (c.result == 1 && c.ff_flag == 0)
      n = c.count;
    else if (c.result > 0 && c.need_more == 0)
      n = size_t(c.result);
    c.out = std::string(reinterpret_cast<const char*>(out_.data()), n);
    return c;
  }
  Call again() { return feed({}); }

  // Every call's summary, driving the loop as a caller does: each chunk,
  // then count 0 until the need-more flag is set.
  std::vector<std::string> decode_in_chunks(const ByteVec& stream, size_t step) {
    std::vector<std::string> calls;
    for (size_t at = 0; at < stream.size(); at += step) {
      const size_t n = std::min(step, stream.size() - at);
      Call c = feed(
          ByteVec(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n)));
      // The call that sets need-more ends the loop and is not recorded, so waiting in the middle
      // of a packet adds no entry and the lists for different chunk sizes can be compared.
      while (!c.need_more) {
        calls.push_back(c.summary());
        c = again();
      }
    }
    return calls;
  }

  std::vector<uint8_t> out_ = std::vector<uint8_t>(PORTLOG_TEXT_CAPACITY);
};

// Four letters of seven bits each start at bit 0, and the level is in the top four bits: 0x41 is
// the lowest letter, and level 3 renders as 'I' in the tag.
const uint32_t kSource = 0x3890E141;  // A B C D, level 3

TEST_F(Host, NothingPending) {
  const Call c = again();
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.need_more, 1);
  EXPECT_EQ(c.printed, "");
  EXPECT_EQ(c.trace_id, 0u) << "cleared on entry";
  EXPECT_EQ(c.count, 0u);
  EXPECT_EQ(c.value6, 0xEEEEEEEEu) << "kept";
}

TEST_F(Host, ShortAndIncompleteInput) {
  // While waiting, the result is the count of pending bytes. The printed length is what follows
  // the 4-byte head: two bytes pending give 2 - 4 = -2, and a head announcing 16 bytes with 4
  // present prints "16,4". The limit lies between 0x207F = 8319, which waits, and 0x2080 = 8320,
  // which is rejected.
  struct {
    const char* name;
    ByteVec bytes;
    int32_t result;
    uint8_t need_more;
    std::string printed;
  } const cases[] = {
      {"two bytes", {0xAD, 0x00}, 2, 1, "rda host data len -2\r\n"},
      {"no start byte: let go", {1, 2, 3, 4}, 0, 1, "no rda host data head\r\n"},
      {"junk before a start byte", {1, 2, 3, 0xAD}, 1, 1, "rda host data len -3\r\n"},
      {"packet not complete",
       {0xAD, 0x00, 0x10, 0x70, 1, 2, 3, 4},
       8,
       1,
       "rda host data len 16,4\r\n"},
      {"longest length waits", {0xAD, 0x20, 0x7F, 0x70}, 4, 1, "rda host data len 8319,0\r\n"},
      {"length too large",
       {0xAD, 0x20, 0x80, 0x70, 0xAD},
       -5,
       0,
       "rda host data len error 8320,retry\r\n"},
  };
  for (const auto& k : cases) {
    capture_stdout([] { pyCommonlogInit(); });
    const Call c = feed(k.bytes);
    EXPECT_EQ(c.result, k.result) << k.name;
    EXPECT_EQ(c.need_more, k.need_more) << k.name;
    EXPECT_EQ(c.printed, k.printed) << k.name;
  }
  // The rejected head cost 4 bytes: the 0xAD after it is pending.
  EXPECT_EQ(again().printed, "rda host data len -3\r\n");
}

TEST_F(Host, CheckPassPacketsAreConsumedOnTheWay) {
  Call c = feed({0x01, 0x02, 0xAD, 0x00, 0x00, 0x96});
  EXPECT_EQ(c.printed, "rda host data flowid 96 check pass\r\n");
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.need_more, 1);
  // A check pass does not end the call: both are printed and dropped, and the same call goes on to
  // return the event behind them.
  const ByteVec pass = host_packet(0x96, {});
  c = feed(concat({pass, pass, host_event(0xFF, {0, 0x78, 0x56, 0x34, 0x12})}));
  EXPECT_EQ(c.printed,
            "rda host data flowid 96 check pass\r\nrda host data flowid 96 check pass\r\n");
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.ff_flag, 1);
  // Only the head of a check pass goes; its content is searched like other bytes.
  c = feed(host_packet(0x96, concat({host_event(0xFD, {9, 0, 0})})));
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.fd_byte, 9);
}

TEST_F(Host, Events) {
  // An event's length counts its flow byte but not its check byte, so length 6 takes 3 + 6 + 1 =
  // 10 bytes. The check byte is the exclusive or from the flow byte on, here 0xF7, and the value
  // is stored low byte first.
  Call c = feed({0xAD, 0x00, 0x06, 0xFF, 0x00, 0x78, 0x56, 0x34, 0x12, 0xF7});
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.ff_flag, 1);
  EXPECT_EQ(c.ff_value, 0x12345678u);
  EXPECT_EQ(c.need_more, 0);
  EXPECT_EQ(again().result, 0) << "the 10 bytes are gone";

  c = feed({0xAD, 0x00, 0x06, 0xFF, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00});
  EXPECT_EQ(c.result, -3);
  EXPECT_EQ(c.printed, "rda host data event check error f7,0\r\n");
  capture_stdout([] { pyCommonlogInit(); });

  // 0xFE carries no count of its own: it is the length less the flow byte and the value byte, 5 -
  // 2 = 3.
  c = feed({0xAD, 0x00, 0x05, 0xFE, 0x07, 0xAA, 0xBB, 0xCC, 0x24});
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.fe_byte, 0x07);
  EXPECT_EQ(c.count, 3);
  EXPECT_EQ(c.out, "\xAA\xBB\xCC");

  c = feed({0xAD, 0x00, 0x06, 0xFD, 0x09, 0x02, 0x00, 0x41, 0x42, 0xF5});
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.fd_byte, 0x09);
  EXPECT_EQ(c.count, 2);
  EXPECT_EQ(c.out, "AB");

  // The packet ends after its count field, so there is nothing to copy and the announced 5 is
  // passed on unchanged. The marker is checked in the output area itself, since feed would read
  // five old bytes into its copy.
  out_[0] = 'Z';
  c = feed({0xAD, 0x00, 0x04, 0xFD, 0x09, 0x05, 0x00, 0xF1});
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.count, 5) << "the count alone";
  EXPECT_EQ(out_[0], 'Z') << "nothing copied";
}

TEST_F(Host, EventBuiltByTheBuilderDecodes) {
  const ByteVec payload = {0x11, 0x13, 0x5C, 0xAD};
  std::vector<uint8_t> packet(PORTLOG_HOST_PACKET_CAPACITY(4));
  // Escaping is off, so these bytes travel as they are; the 0xAD inside the payload must not be
  // taken for the start of another packet.
  const uint32_t n = pyMakeHostPacket(0, 0x33, 0, 0, 0, 4, 0, payload.data(), packet.data());
  const Call c = feed(ByteVec(packet.begin(), packet.begin() + n));
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.fd_byte, 0x33);
  EXPECT_EQ(c.out, "\x11\x13\x5C\xAD");
}

TEST_F(Host, BadEvents) {
  // Apart from the empty event, each packet has a valid check byte, so it is the length or head
  // byte that gets it rejected. The 1-byte 0xFE packet passes because the exclusive or of its
  // single byte is 0xFE itself. With length 0 the check byte's place falls on the flow byte, so 0
  // is compared with 0xFD.
  struct {
    const char* name;
    ByteVec packet;
    int32_t result;
    std::string printed;
  } const cases[] = {
      {"0xFF head byte",
       {0xAD, 0x00, 0x06, 0xFF, 0x01, 0x78, 0x56, 0x34, 0x12, 0xF6},
       -2,
       "rda host data event head error 1\r\n"},
      {"0xFF of 7 bytes", host_event(0xFF, {0, 1, 2, 3, 4, 5}), -1,
       "rda host data event len error 7\r\n"},
      {"0xFE of 1 byte", host_packet(0xFE, {0xFE}), -1, "rda host data event len error 1\r\n"},
      {"0xFD too short for its count", host_event(0xFD, {1, 2}), -1,
       "rda host data event len error 3\r\n"},
      {"event of no bytes", host_packet(0xFD, {}), -3, "rda host data event check error 0,fd\r\n"},
  };
  for (const auto& k : cases) {
    capture_stdout([] { pyCommonlogInit(); });
    const Call c = feed(k.packet);
    EXPECT_EQ(c.result, k.result) << k.name;
    EXPECT_EQ(c.printed, k.printed) << k.name;
    EXPECT_EQ(c.need_more, 0) << k.name;
  }
}

TEST_F(Host, EventCountLargerThanItsPayloadCopiesWhatThePacketHolds) {
  std::memset(out_.data(), 'Z', 8);
  // The count field says 255 but only two payload bytes follow it. Both the copy and the reported
  // count are cut to 2, and the third marker stays.
  const Call c = feed(host_event(0xFD, {0x01, 0xFF, 0x00, 'a', 'b'}));
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.count, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out_.data()), 3), "abZ");
}

TEST_F(Host, TimePacket) {
  // Day 0x13 = 19, month 0x0C = 12 and year 0x07E8 = 2024 come first, then the milliseconds since
  // midnight: 0x02B32C95 = 45296789, which is 12:34:56.789. The result of 33 leaves out the
  // closing NUL, which the 34-byte comparison includes.
  const Call c = feed({0xAD, 0x00, 0x08, 0xA2, 0x13, 0x0C, 0xE8, 0x07, 0x95, 0x2C, 0xB3, 0x02});
  EXPECT_EQ(c.result, 33);
  EXPECT_EQ(c.time_flag, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out_.data()), 34),
            std::string("DateTime: 2024-12-19 12:34:56.789\0", 34));
  // No range checks: month 13, hours beyond 24.
  EXPECT_EQ(feed(encode::host_time(40, 13, 65535, 0xFFFFFFFF)).out,
            "DateTime: 65535-13-40 1193:02:47.295");
  // A time packet too short for its fields.
  EXPECT_EQ(feed(host_packet(0xA2, {1, 2, 3, 4})).printed, "rda host data len error 4,retry\r\n");
}

TEST_F(Host, TraceEntryWithAnInlineText) {
  // Here the length counts only what follows the 4-byte head: 20 bytes, 24 in all. Two 16-bit
  // values and the source word come first, then the text. "v=%u" with its NUL takes 5 bytes and is
  // padded to 8, so the argument 7 starts on a multiple of four.
  const ByteVec packet = {0xAD, 0x00, 0x14, 0x70, 0x01, 0x00, 0x02, 0x00, 0x41, 0xE1, 0x90, 0x38,
                          0x76, 0x3D, 0x25, 0x75, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
  const Call c = feed(packet);
  EXPECT_EQ(c.result, 3);
  EXPECT_EQ(c.out, "v=7");
  EXPECT_EQ(c.tag, "ABCD/I");
  EXPECT_EQ(c.value6, 2u);
  EXPECT_EQ(c.value4, 1u);
  EXPECT_EQ(c.trace_id, 0u);
  EXPECT_EQ(c.need_more, 0);
  EXPECT_EQ(again().result, 0) << "24 bytes removed";

  ByteVec bad_level = packet;
  // Byte 11 is the top byte of the source word, so 0x38 becoming 0x68 changes the level from 3 to
  // 6 and leaves the letters alone.
  bad_level[11] = 0x68;
  const Call r = feed(bad_level);
  EXPECT_EQ(r.result, -7);
  EXPECT_EQ(r.printed, "rda host data debug level error 6\r\n");
  EXPECT_EQ(r.tag, "-");
}

TEST_F(Host, TraceEntryByIdentifier) {
  Call c = feed(encode::host_trace_id(5, 6, kSource, 0x42, ArgBlock().u32(9).text("ok")));
  EXPECT_EQ(c.out, "id 9 ok");
  EXPECT_EQ(c.trace_id, 0x42u);
  EXPECT_EQ(c.value4, 5u);
  EXPECT_EQ(c.value6, 6u);

  // For an unregistered identifier the identifier and the tag are still handed out, but the two
  // 16-bit values are not.
  c = feed(encode::host_trace_id(5, 6, kSource, 0xDEAD, {}));
  EXPECT_EQ(c.result, -8);
  EXPECT_EQ(c.printed, "diag data traceId 0000dead\r\n");
  EXPECT_EQ(c.trace_id, 0xDEADu);
  EXPECT_EQ(c.tag, "ABCD/I");
  EXPECT_EQ(c.value4, 0xEEEEEEEEu) << "not written";
}

TEST_F(Host, RawRecord) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The output is a 16-byte head and then the data, 16 + 3 = 19 bytes. The head holds the seconds,
  // a fraction below one million, and the data length twice. The seconds come from the clock at
  // decoding time, hence the tolerance of 5.
  Call c = feed(
      encode::host_trace_id(0, 0, kSource, PORTLOG_RAW_RECORD_ID, ArgBlock().diag_star(1, "xyz")));
  ASSERT_EQ(c.result, 19);
  uint32_t head[4];
  std::memcpy(head, out_.data(), 16);
  EXPECT_NEAR(double(head[0]), double(now), 5.0);
  EXPECT_LT(head[1], 1000000u);
  EXPECT_EQ(head[2], 3u);
  EXPECT_EQ(head[3], 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out_.data()) + 16, 3), "xyz");
  // A count that reaches past the packet.
  c = feed(encode::host_trace_id(0, 0, kSource, PORTLOG_RAW_RECORD_ID, ArgBlock().u32(1).u32(40)));
  // The packet holds 20 bytes: 4 for the two values, 4 each for the source word and the
  // identifier, and 8 for the arguments, with nothing behind the count of 40.
  EXPECT_EQ(c.result, -5);
  EXPECT_EQ(c.printed, "rda host data len error 20,retry\r\n");
}

// Fuzz finding: a raw record whose count reaches past its packet was rejected
// with -5 after its two 16-bit values had been handed on as if decoded.
TEST_F(Host, RawRecordTooShortForItsCountHandsOnNoValues) {
  const ByteVec packets[] = {
      encode::host_trace_id(1, 2, kSource, PORTLOG_RAW_RECORD_ID, ArgBlock().u32(9).u32(0xFFFF)),
      encode::host_trace_id(1, 2, kSource, PORTLOG_RAW_RECORD_ID, {}),  // no count at all
  };
  for (const ByteVec& packet : packets) {
    const Call c = feed(packet);
    EXPECT_EQ(c.result, -5);
    EXPECT_EQ(c.value4, 0xEEEEEEEEu);
    EXPECT_EQ(c.value6, 0xEEEEEEEEu);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.trace_id, PORTLOG_RAW_RECORD_ID);
    EXPECT_EQ(c.tag, "ABCD/I");
    capture_stdout([] { pyCommonlogInit(); });
  }
}

TEST_F(Host, TraceEntriesTooShortOrWithoutANul) {
  // Eight bytes hold the two values and the source word but leave no room for a text, so the entry
  // is rejected.
  Call c = feed(host_packet(0x70, {1, 0, 2, 0, 0x41, 0xE1, 0x90, 0x38}));
  EXPECT_EQ(c.result, -5);
  EXPECT_EQ(c.printed, "rda host data len error 8,retry\r\n");
  capture_stdout([] { pyCommonlogInit(); });
  // The text runs to the packet's end, and no further.
  c = feed(concat(
      {host_packet(0x98, {1, 0, 2, 0, 0x41, 0xE1, 0x90, 0x38, 'a', 'b', 'c', 'd'}), {'e', 'f'}}));
  EXPECT_EQ(c.out, "abcd");
}

TEST_F(Host, EmptyTextReturnsTheBytesStillPending) {
  const ByteVec empty = encode::host_trace_text(0, 0, kSource, "", {});
  Call c = feed(concat({empty, {0xAD, 0x00}}));
  // An empty text has length 0, and the call returns the two bytes left over instead. The result
  // alone therefore can't tell an empty entry from no entry; only the cleared need-more flag shows
  // that something was decoded.
  EXPECT_EQ(c.result, 2);
  EXPECT_EQ(c.need_more, 0);
  capture_stdout([] { pyCommonlogInit(); });
  c = feed(empty);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.need_more, 0);
}

TEST_F(Host, RejectedHeads) {
  Call c = feed({0xAD, 0x00, 0x00, 0x55});
  EXPECT_EQ(c.result, -6);
  EXPECT_EQ(c.printed, "rda host data flowid 55\r\n");
  // There is no new init before this feed, so it also shows that the rejected head above was
  // removed. A trace entry's length must be a multiple of 4, which 5 is not.
  c = feed({0xAD, 0x00, 0x05, 0x70, 1, 2, 3, 4, 5});
  EXPECT_EQ(c.result, -4);
  EXPECT_EQ(c.printed, "rda host data len must align 4byte 5,retry\r\n");
}

TEST_F(Host, ResetKeepsPendingBytes) {
  const ByteVec packet = host_event(0xFE, {1, 2, 3});
  // Five of the event's eight bytes are pending when the reset comes. They lie in the frame
  // buffer, while pyResetBuffer renews only the receive buffer, so the last three bytes complete
  // the packet.
  feed(ByteVec(packet.begin(), packet.begin() + 5));
  capture_stdout([] { pyResetBuffer(); });
  EXPECT_EQ(feed(ByteVec(packet.begin() + 5, packet.end())).result, 1);
}

TEST_F(Host, MixedStreamFedByteByByteDecodesAsAWhole) {
  const ByteVec stream = concat({
      host_event(0xFE, {1, 0xAD, 3}),
      {0x00, 0x11},
      host_packet(0x96, {}),
      encode::host_time(19, 12, 2024, 45296789),
      encode::host_trace_text(1, 2, kSource, "v=%u %s", ArgBlock().u32(7).text("ab")),
      host_packet(0x55, {}),
      encode::host_trace_id(3, 4, kSource, 0x42, ArgBlock().u32(1).text("")),
      host_event(0xFF, {0, 1, 2, 3, 4}),
      host_event(0xFD, {0x44, 2, 0, 0xAD, 0xAD}),
      encode::host_trace_id(0, 0, kSource, PORTLOG_RAW_RECORD_ID, ArgBlock().diag_star(1, "")),
  });
  // Ten parts give eight entries: the two stray bytes and the check pass are consumed on the way
  // to the next packet. The 0x55 head is rejected but still takes an entry, at index 3.
  std::vector<std::string> whole = decode_in_chunks(stream, stream.size());
  // The raw record's time stamp differs between runs; its length does not.
  ASSERT_EQ(whole.size(), 8u);
  EXPECT_EQ(whole[0], "1 m0 t0 f0 0/1/2 - \xAD\x03");
  EXPECT_EQ(whole[3], "-6 m0 t0 f0 0/0/0 - ");
  // Twenty characters cover the result, the flags and the event fields, and end before the output
  // bytes where the time stamp starts.
  whole.back() = whole.back().substr(0, 20);
  for (size_t step : {1u, 2u, 3u, 7u}) {
    capture_stdout([] { pyCommonlogInit(); });
    std::vector<std::string> split = decode_in_chunks(stream, step);
    ASSERT_FALSE(split.empty());
    split.back() = split.back().substr(0, 20);
    EXPECT_EQ(split, whole) << "chunks of " << step;
  }
}

}  // namespace
}  // namespace portlog::test
