// The capture format: blocks as written, read back in both byte orders,
// blocks and options the reader does not know skipped, and every fault it
// finds named with its byte.
#include "pcapng.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace portlog::cli::pcapng {
namespace {

// A reader over bytes in memory, handed over `step` bytes at most a read.
struct Memory {
  std::string bytes;
  size_t at = 0, step = 1u << 30;
  // The reader's source holds this object's address, so the Memory must stay where it is and
  // outlive the Reader.
  Reader reader() {
    return Reader([this](uint8_t* into, size_t n, std::string&) -> int64_t {
      // The smallest of three limits: with 12 bytes asked for, a step of 5 and 3 left, 3 are
      // copied. At the end k is 0, which is how the source reports that nothing is left.
      const size_t k = std::min({n, step, bytes.size() - at});
      std::memcpy(into, bytes.data() + at, k);
      at += k;
      return int64_t(k);
    });
  }
};

// The records of a capture; their data (valid only until the reader's next
// call) copied into `kept`.
std::vector<Record> read_all(const std::string& bytes, std::string& error, size_t step = 1u << 30,
                             std::vector<Interface>* interfaces = nullptr) {
  // Records refer to their bytes rather than own them, so the copies need a stable home: a deque
  // does not move its elements when it grows at the end, and being static keeps them alive after
  // the return. A vector could leave earlier records dangling.
  static std::deque<std::string> kept;
  Memory m{bytes, 0, step};
  Reader r = m.reader();
  std::vector<Record> out;
  Record rec;
  while (r.next(rec)) {
    out.push_back(rec);
    out.back().data = kept.emplace_back(rec.data);
  }
  error = r.error();
  if (interfaces) *interfaces = r.interfaces();
  return out;
}

std::string hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  // Through uint8_t because char may be signed: 0xad would otherwise shift to a negative index
  // instead of giving a and d.
  for (const char c : s) out += std::string{d[uint8_t(c) >> 4], d[uint8_t(c) & 15]};
  return out;
}

// A capture of every kind of block portlog writes.
std::string sample_capture() {
  std::string f;
  section_header(f, "portlog 1.0.1");
  session_record(f, 1700000000123456);
  interface_description(f, 0, link_type_of(3), "host:tcp:127.0.0.1:5000", "host log", 0);
  interface_description(f, 1, link_type_of(4), "diag:/dev/ttyUSB0:921600", "diag log", 921600);
  const uint8_t sha[32] = {1, 2, 3};
  catalogue_record(f, sha, "cat.csv", {0, 1}, "id,text\n1,\"a\"\n");
  event_record(f, 0, 1700000000200000, Event::kConnected, "");
  enhanced_packet(f, 0, 1700000000300001, reinterpret_cast<const uint8_t*>("\xad\x00\x05"), 3);
  stamps_record(f, 0, {{1700000000, 999999}, {7, 8}});
  split_record(f, 1, 2);
  enhanced_packet(f, 1, 1700000000400000, reinterpret_cast<const uint8_t*>("~ab~"), 4);
  event_record(f, 1, 1700000000500000, Event::kEnded, "interrupted");
  interface_statistics(f, 0, 1700000000200000, 1700000000600000, 1, "read 3 bytes: 0 entries");
  return f;
}

TEST(Pcapng, BlocksAreWrittenAsTheFormatLaysThemOut) {
  // Hex with blanks between the fields.
  auto fields = [](std::string s) {
    std::erase(s, ' ');
    return s;
  };
  std::string f;
  section_header(f, "portlog 1.0.1");
  // The total 0x34 is 52 bytes: 24 up to the end of the section length, 4 of option head, the 13
  // characters padded to 16, 4 that end the options and 4 of trailing length.
  EXPECT_EQ(hex(f), fields("0a0d0d0a 34000000 4d3c2b1a 0100 0000 ffffffffffffffff "
                           "0400 0d00 706f72746c6f6720312e302e31000000 0000 0000 34000000"));
  f.clear();
  interface_description(f, 0, link_type_of(4), "d", "x", 921600);
  EXPECT_EQ(hex(f), fields("01000000 3c000000 9700 0000 00000000 0200 0100 64000000 "
                           "0300 0100 78000000 0800 0800 00100e0000000000 0900 0100 06000000 "
                           "0000 0000 3c000000"));
  f.clear();
  // The time has different halves so that swapping them would show: the high word 1 is written
  // before the low word 2. The 5 data bytes are padded to 8, and both length fields still say 5.
  enhanced_packet(f, 2, 0x0000000100000002, reinterpret_cast<const uint8_t*>("abcde"), 5);
  EXPECT_EQ(hex(f), fields("06000000 28000000 02000000 01000000 02000000 05000000 05000000 "
                           "6162636465000000 28000000"));
  // The numbers are not protocol plus a constant: 1 gives 147 but 3 gives 150. Link type 149 falls
  // in the gap and maps to protocol 0.
  EXPECT_EQ(link_type_of(1), 147);
  EXPECT_EQ(link_type_of(3), 150);
  EXPECT_EQ(protocol_of_link_type(151), 4u);
  EXPECT_EQ(protocol_of_link_type(149), 0u);
  EXPECT_EQ(protocol_of_link_type(152), 0u);
  EXPECT_EQ(protocol_of_link_type(1), 0u);
}

TEST(Pcapng, EveryRecordReadsBackAsWrittenWhateverTheReadSizes) {
  // Whole, byte by byte, and in fives, which do not divide the four-byte fields, so reads end in
  // the middle of lengths and data.
  for (const size_t step : {size_t(1) << 30, size_t(1), size_t(5)}) {
    std::string error;
    std::vector<Interface> interfaces;
    const std::vector<Record> r = read_all(sample_capture(), error, step, &interfaces);
    ASSERT_EQ(error, "");
    // Twelve blocks were written; the section header yields no record of its own, so the session
    // is r[0].
    ASSERT_EQ(r.size(), 11u);
    EXPECT_EQ(r[0].kind, Record::kSession);
    EXPECT_EQ(r[0].time_us, 1700000000123456);
    EXPECT_EQ(r[1].kind, Record::kInterface);
    EXPECT_EQ(r[2].interface, 1u);
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].name, "host:tcp:127.0.0.1:5000");
    EXPECT_EQ(interfaces[0].link_type, 150);
    EXPECT_EQ(interfaces[1].description, "diag log");
    EXPECT_EQ(interfaces[1].speed, 921600u);
    EXPECT_EQ(r[3].kind, Record::kCatalogue);
    EXPECT_EQ(r[3].text, "cat.csv");
    EXPECT_EQ(r[3].interfaces, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(r[3].sha256[2], 3);
    EXPECT_EQ(r[3].data, "id,text\n1,\"a\"\n");
    EXPECT_EQ(r[4].kind, Record::kEvent);
    EXPECT_EQ(r[4].event, Event::kConnected);
    EXPECT_EQ(r[5].kind, Record::kPacket);
    EXPECT_EQ(r[5].time_us, 1700000000300001);
    EXPECT_EQ(r[5].data, std::string("\xad\x00\x05", 3));
    EXPECT_EQ(r[6].kind, Record::kStamps);
    EXPECT_EQ(r[6].stamps, (std::vector<Stamp>{{1700000000, 999999}, {7, 8}}));
    EXPECT_EQ(r[7].kind, Record::kSplit);
    EXPECT_EQ(r[7].parts, 2u);
    EXPECT_EQ(r[8].data, "~ab~");
    EXPECT_EQ(r[9].event, Event::kEnded);
    EXPECT_EQ(r[9].text, "interrupted");
    EXPECT_EQ(r[10].kind, Record::kStatistics);
    EXPECT_EQ(r[10].time_us, 1700000000600000);
    EXPECT_EQ(r[10].reads, 1u);
    EXPECT_EQ(r[10].text, "read 3 bytes: 0 entries");
  }
}

TEST(Pcapng, ANameThatIsNotUtf8IsKeptWholeBesideTheInterface) {
  std::string f;
  section_header(f, "portlog");
  interface_description(f, 0, link_type_of(1), "caf\xe9.bin", "", 0);
  std::string error;
  std::vector<Interface> interfaces;
  read_all(f, error, 1u << 30, &interfaces);
  ASSERT_EQ(error, "");
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].name, "caf\xe9.bin");
  // find and rfind agree when the bytes occur once, or not at all; the name read back above
  // excludes the second case.
  EXPECT_EQ(f.find("caf\xe9"), f.rfind("caf\xe9")) << "only in portlog's record, not in if_name";
}

// Big-endian blocks made by hand, with what the reader must skip: an
// unknown block, another program's local block, unknown options, a section
// of version 2.0 and its blocks.
void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(char(uint8_t(v >> (8 * i))));
}
void be16(std::string& s, uint16_t v) {
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}
// The length counts the body plus 12 bytes, the type and the two lengths, and is repeated at the
// end: a 16-byte section body gives 28 twice. The caller must pad the body to a multiple of four.
std::string be_block(uint32_t type, const std::string& body) {
  std::string b;
  be32(b, type);
  be32(b, uint32_t(body.size() + 12));
  b += body;
  be32(b, uint32_t(body.size() + 12));
  return b;
}
// The byte-order magic goes out as 1a 2b 3c 4d, from which the reader knows the order of the rest.
// The eight ff bytes are a section length of -1, meaning unspecified.
std::string be_section(uint16_t major) {
  std::string body;
  be32(body, 0x1A2B3C4D);
  be16(body, major);
  be16(body, 0);
  body += std::string(8, '\xff');
  return be_block(kSectionHeader, body);
}

TEST(Pcapng, BigEndianSectionsAreReadAndUnknownPartsSkipped) {
  std::string f = be_section(1);
  std::string idb;
  be16(idb, 148);
  be16(idb, 0);
  be32(idb, 0);
  be16(idb, 0x8123);  // an option of local use
  be16(idb, 3);
  idb += std::string("xyz\0", 4);
  be16(idb, 2);  // if_name
  be16(idb, 4);
  idb += "soc0";
  be16(idb, 9);  // if_tsresol: nanoseconds
  be16(idb, 1);
  idb += std::string("\x09\0\0\0", 4);
  be16(idb, 0);
  be16(idb, 0);
  f += be_block(kInterfaceDescription, idb);
  f += be_block(0x00000BAD, std::string(8, 'c'));          // a custom block
  // Its type alone does not make a local block portlog's: the reader must judge by the body and
  // pass over this one.
  f += be_block(kLocalBlock, std::string("another!", 8));  // another program's local block
  std::string epb;
  be32(epb, 0);
  be32(epb, 0x00000001);
  be32(epb, 0x00000000);  // 2^32 ns
  be32(epb, 2);
  be32(epb, 2);
  epb += std::string("\xa5\xa5\0\0", 4);
  f += be_block(kEnhancedPacket, epb);
  f += be_section(2);  // a version this reader does not know: skipped to the next section
  f += be_block(kEnhancedPacket, epb);
  f += be_section(1);
  std::string error;
  std::vector<Interface> interfaces;
  const std::vector<Record> r = read_all(f, error, 1u << 30, &interfaces);
  ASSERT_EQ(error, "");
  ASSERT_EQ(r.size(), 2u);
  // The interface is still listed after two later section headers.
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].name, "soc0");
  EXPECT_EQ(interfaces[0].link_type, 148);
  EXPECT_EQ(r[1].kind, Record::kPacket);
  // 4294967296 ns divided by 1000, the fraction .296 cut off.
  EXPECT_EQ(r[1].time_us, 4294967);  // 2^32 ns
  EXPECT_EQ(r[1].data, "\xa5\xa5");
}

TEST(Pcapng, FaultsAreNamedWithTheByteWhereTheirBlockStarts) {
  const std::string good = sample_capture();
  std::string f;
  section_header(f, "p");
  // 40 bytes: the one-character application string takes 4 where the 13 characters above took 16.
  const size_t shb = f.size();
  struct Case {
    std::string bytes;
    std::string error;
  };
  std::string wrong_trailer = f;
  // The trailing length is the last four bytes, low byte first, so this turns 40 into 48 and
  // leaves the leading one at 40.
  wrong_trailer[wrong_trailer.size() - 4] = 0x30;
  std::string bad_length = f;
  // The low byte of the leading length: 0x2d makes it 45, not a multiple of four.
  bad_length[4] = 0x2d;
  std::string orphan = f;
  enhanced_packet(orphan, 0, 0, reinterpret_cast<const uint8_t*>("x"), 1);
  std::string huge = f;
  enhanced_packet(huge, 0, 0, reinterpret_cast<const uint8_t*>("x"), 1);
  huge[shb + 20] = 0x7f;  // a captured length past the block
  // The last block of the sample is 92 bytes, so cutting 6 leaves 86, and the fault is named where
  // that block starts, not where the bytes run out. Three bytes after the whole sample are less
  // than a block's type and length.
  const Case cases[] = {
      {"", "at byte 0: the file is empty"},
      {"abcdefghijkl", "at byte 0: not a pcapng file (no section header block first)"},
      {good.substr(0, good.size() - 6),
       "at byte " + std::to_string(good.size() - 92) +
           ": the capture ends inside a block of 92 bytes, after 86"},
      {good + "\x06\0\0",
       "at byte " + std::to_string(good.size()) + ": the capture ends inside a block head"},
      {wrong_trailer, "at byte 0: a block whose two lengths differ (40, 48)"},
      {bad_length, "at byte 0: a block length of 45 bytes"},
      {orphan, "at byte " + std::to_string(shb) + ": a block of interface 0 of 0 described"},
  };
  for (const Case& c : cases) {
    std::string error;
    read_all(c.bytes, error);
    EXPECT_EQ(error, c.error) << hex(c.bytes.substr(0, 16));
  }
  std::string error;
  std::string with_interface;
  section_header(with_interface, "p");
  // The packet needs a described interface here, so that its length is the one thing wrong with
  // it.
  interface_description(with_interface, 0, 147, "", "", 0);
  const size_t at = with_interface.size();
  enhanced_packet(with_interface, 0, 0, reinterpret_cast<const uint8_t*>("x"), 1);
  // Byte 20 of the block, after type, length, interface and two time words, is the low byte of the
  // captured length: 1 becomes 127.
  with_interface[at + 20] = 0x7f;
  read_all(with_interface, error);
  EXPECT_EQ(error, "at byte " + std::to_string(at) + ": a packet of 127 bytes in a shorter block");
  EXPECT_TRUE(is_capture(reinterpret_cast<const uint8_t*>(good.data()), good.size()));
  EXPECT_FALSE(is_capture(reinterpret_cast<const uint8_t*>("\x0a\x0d\x0d\x0a"), 4));
}

}  // namespace
}  // namespace portlog::cli::pcapng
