// Writes the fuzz targets' seed corpora, made by the project's encoders and
// the library's builders, into DIR/<target>/: a few small inputs each that
// reach the targets' main paths. Usage: portlog_fuzz_corpus DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encode.h"
#include "pcapng.h"
#include "portlog.h"
#include "samples.h"
#include "trace_db.h"

using namespace portlog::encode;

namespace {

// Set once, in main, before the first seed is written; write() puts each target's directory under
// it.
std::filesystem::path root;

// Creates the target's directory on first use and replaces a file of the same name, so a second
// run into the same DIR gives the same names again. Files left there under other names are not
// removed. A directory that cannot be created throws, and nothing here catches it.
void write(const std::string& target, const std::string& name, const ByteVec& bytes) {
  const std::filesystem::path dir = root / target;
  std::filesystem::create_directories(dir);
  // Binary mode keeps the bytes as they are, which matters for seeds that hold CR LF, NUL or
  // escape bytes.
  std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A bare literal converts to a view that ends at its first NUL. Content with NULs inside must
// therefore come as a std::string or a view with its own length, as the pcapng captures do.
ByteVec bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// A decoder target's input: the split codes, then the stream.
ByteVec split(const ByteVec& codes, const ByteVec& stream) {
  // The count of codes is a single byte, so at most 255 codes fit. With no codes the input is 0
  // and then the stream; with {7, 64, 3, 0} it is 4, 7, 64, 3, 0 and then the stream.
  ByteVec out = {uint8_t(codes.size())};
  out.insert(out.end(), codes.begin(), codes.end());
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// Each stream whole, byte by byte, and in mixed chunks.
void decoder_seeds(const std::string& target, const std::string& name, const ByteVec& stream) {
  // The three files differ only in the codes at their head. The stream behind them is the same, so
  // one name such as "valid" becomes valid-whole, valid-bytes and valid-mixed.
  write(target, name + "-whole", split({}, stream));
  write(target, name + "-bytes", split({1}, stream));
  write(target, name + "-mixed", split({7, 64, 3, 0}, stream));
}

// Two streams for the decoder: one of good frames only, and one of damaged pieces that ends in a
// good frame, so that finding the next frame after damage is reached too.
void common() {
  const uint32_t src = source_word("MAIN");
  // Arguments must follow the order and size of the conversions: %lld and %f take eight bytes
  // each, and %4c takes the four raw bytes "ABCD". The third frame puts 0x7E and 0x7D, the flag
  // and escape bytes, in both its number and its text, so that escaping is needed inside the
  // frame.
  const ByteVec valid = concat({
      common_frame(1, src, "v=%d %u %s", ArgBlock().u32(uint32_t(-5)).u32(7).counted("ok")),
      common_frame(2, src, "%lld %f %c%4c %p",
                   ArgBlock().u64(1ull << 40).f64(1.5).u32('x').raw("ABCD").u32(0x1234)),
      common_frame(0x7E7D, src, "esc %s", ArgBlock().counted("\x7E\x7D")),
  });
  decoder_seeds("fuzz_common", "valid", valid);
  const ByteVec f = common_frame(3, src, "after", {});
  // The order matters: each damaged piece is followed directly by the next one, and f comes last
  // so that something valid is left to decode. Cutting f after 9 bytes needs a frame at least that
  // long.
  const ByteVec damaged = concat({
      {0x11, 0x22},                                   // junk before a head
      ByteVec(f.begin(), f.begin() + 9),              // lost its end flag
      flag_frame(kCommonFraming, ByteVec(18, 0x31)),  // misaligned: -18
      {0x7E, 0x41, 0x7D, 0x03, 0x42, 0x43, 0x7E},     // bad escape
      {0x7E, 0x7E, 0x7E},                             // two flags
      f,
  });
  decoder_seeds("fuzz_common", "damaged", damaged);
  // A frame longer than the limit: two fillers inside it.
  write("fuzz_common", "too-long",
        split({4, 253, 1, 253, 0}, concat({{0x7E, 1, 2, 3, 5, 6, 0x7E}, f})));
}

void soc() {
  // Both builder calls below write into this one buffer. Each result is copied into its own
  // ByteVec, using the returned length, before the next call overwrites it.
  uint8_t out[PORTLOG_SOC_PACKET_CAPACITY(40)];
  // 0xA5 opens and closes a frame here, so a payload that begins and ends with it checks that data
  // is not taken for a flag.
  const uint8_t payload[] = {0xA5, 0xA6, 1, 2, 3, 0xA5};
  const uint32_t n = pyMakeSocLogPacket(0x1234, 7, 0, sizeof payload, 0x55, payload, out);
  const ByteVec data_frame(out, out + n);
  const uint32_t e = pyMakeSocLogPacket(1, 3, 0, 0, 9, nullptr, out);  // payload length 0
  const ByteVec empty_frame(out, out + e);
  // Text lines and binary packets alternate, so the decoder has to change from one kind to the
  // other twice within a stream.
  const ByteVec valid = concat({
      soc_line("main", "v=%d %s %.*s", ArgBlock().u32(uint32_t(-1)).text("ab").soc_star(2, "xy")),
      data_frame,
      soc_line("app", "%*s\r\n", ArgBlock().soc_star(0x10, "\x01\xAB\xFF")),
      empty_frame,
  });
  decoder_seeds("fuzz_soc", "valid", valid);
  // The bit is flipped in the body before flag_frame wraps it. The flags and escapes therefore
  // stay right, and the decoder gets as far as the CRC before it refuses the frame.
  ByteVec bad_crc = soc_body({}, soc_line_payload("crc", {}));
  bad_crc.back() ^= 1;
  const ByteVec damaged = concat({
      {0x10, 0xA5, 0x10},                                      // lost its end flag
      flag_frame(kSocFraming, bad_crc),                        // CRC mismatch
      flag_frame(kSocFraming, ByteVec(25, 0x31)),              // too short
      flag_frame(kSocFraming, soc_body({}, bytes("abcdef"))),  // line without a NUL
      {0xA5, 0xA5, 0xA5},
      soc_line("ok", "after", {}),
  });
  decoder_seeds("fuzz_soc", "damaged", damaged);
  write("fuzz_soc", "too-long",
        split({4, 253, 1, 253, 0}, concat({{0xA5, 1, 2, 3, 5, 6, 0xA5}, data_frame})));
}

// Covers the packet kinds by flow id: the two events made by the library's builder, the 0xFF
// event, a time packet, and trace entries as text, by identifier and as a raw record.
void host() {
  uint8_t out[PORTLOG_HOST_PACKET_CAPACITY(8)];
  // 0xAD is the byte that starts a packet, so this payload holds a false start inside a valid
  // packet.
  const uint8_t payload[] = {0xAD, 0x11, 0x13, 0x5C};
  const uint32_t n = pyMakeHostPacket(0, 2, 0, 0, 0, sizeof payload, 0, payload, out);
  const ByteVec fd(out, out + n);
  const uint32_t m = pyMakeHostPacket(0, 1, 4, 0, 0x0102, 0, 0x12345678, nullptr, out);
  const ByteVec fe(out, out + m);
  const uint32_t src = source_word("HOST", 3);
  const ByteVec valid = concat({
      fd,
      fe,
      host_event(0xFF, {0, 0x78, 0x56, 0x34, 0x12}),
      host_packet(0x96, {}),
      host_time(19, 12, 2024, 45296789),
      host_trace_text(1, 2, src, "v=%u %s", ArgBlock().u32(7).text("ab")),
      host_trace_id(3, 4, src, 0x100,
                    ArgBlock().u32(5).text("of").diag_star(1, "cd").diag_star(2, "ef")),
      host_trace_id(0, 0, src, PORTLOG_RAW_RECORD_ID, ArgBlock().diag_star(1, "xyz")),
  });
  decoder_seeds("fuzz_host", "valid", valid);
  // The two bytes after 0xAD are the length, high byte first. The false head claims 0x0010, 16
  // bytes, but brings only two, so it takes in the start of the packets behind it before it can be
  // judged. 0x2080 is 8320 and is refused at once as too long, while 0x207C in the "long" seed
  // below is 8316, the multiple of 4 just under it.
  const ByteVec damaged = concat({
      {1, 2, 3},
      {0xAD, 0x00, 0x10, 0x70, 1, 2},                    // a false head inside junk
      host_packet(0x55, {}),                             // other flow id
      host_packet(0x70, {1, 2, 3, 4, 5}),                // not a multiple of 4
      host_event(0xFF, {1, 0, 0, 0, 0}),                 // bad 0xFF head
      {0xAD, 0x00, 0x05, 0xFE, 7, 1, 2, 3, 0},           // check byte mismatch
      host_trace_id(0, 0, src | (6u << 28), 0x100, {}),  // level 6
      host_trace_id(0, 0, src, 0x999, {}),               // not in the table
      {0xAD, 0x20, 0x80, 0x70},                          // too long
      fe,
  });
  decoder_seeds("fuzz_host", "damaged", damaged);
  // The longest packet a trace entry can be, filled with zeros.
  write("fuzz_host", "long", split({4, 253, 0}, concat({{0xAD, 0x20, 0x7C, 0x70}, fe})));
}

void diag() {
  DiagHeader h;
  h.word0 = 0x11223344;
  // The header word itself holds the flag and escape bytes 0x7E and 0x7D, so escaping is needed
  // before the text is reached. The text argument "~}" below is the same two bytes in ASCII.
  h.word12 = 0x7E7D;
  h.source = source_word("DIAG", 3);
  const ByteVec valid = concat({
      diag_text_frame(h, "v=%u %s", ArgBlock().u32(7).text("~}")),
      diag_trace_frame(h, 0x100,
                       ArgBlock().u32(5).text("of").diag_star(1, "cd").diag_star(2, "ef")),
      diag_trace_frame(h, PORTLOG_RAW_RECORD_ID, ArgBlock().diag_star(9, "raw")),
      diag_trace_frame(h, 0x20000000, {}),
  });
  decoder_seeds("fuzz_diag", "valid", valid);
  // One byte of a good body is overwritten before framing, so the frame is still well formed and
  // is refused for its content.
  ByteVec not_diag = diag_body(h, text_area("x"));
  not_diag[6] = 0x99;
  const ByteVec level6 = diag_body({1, 2, source_word("L6", 6)}, text_area("x"));
  const ByteVec damaged = concat({
      {0x7E, 0x10, 0x7E, 0x20},  // lost its end flag
      flag_frame(kDiagFraming, not_diag),
      flag_frame(kDiagFraming, level6),
      diag_trace_frame(h, 0x999, {}),                        // not in the table
      flag_frame(kDiagFraming, diag_body(h, bytes("abc"))),  // no NUL, misaligned
      flag_frame(kDiagFraming, ByteVec(8, 0x31)),            // too short
      {0x7E, 0x7E, 0x7E},
      diag_text_frame(h, "after", {}),
  });
  decoder_seeds("fuzz_diag", "damaged", damaged);
  write("fuzz_diag", "too-long",
        split({4, 253, 1, 253, 0},
              concat({{0x7E, 1, 2, 3, 5, 6, 0x7E}, diag_text_frame(h, "x", {})})));
}

// A formatter input of mode 0: the flag, the format text, its NUL, the arguments.
ByteVec format_seed(uint32_t aligned, std::string_view format, const ByteVec& args) {
  // The aligned flag takes four bytes, low byte first, so a seed starts 0, then 1 0 0 0 or 0 0 0
  // 0. The format text must hold no NUL of its own, since the first one ends it and the rest would
  // be read as arguments.
  ByteVec out = {0};
  append_le32(out, aligned);
  out.insert(out.end(), format.begin(), format.end());
  out.push_back(0);
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// A formatter input of mode 1: one conversion.
ByteVec conversion_seed(uint8_t flags, uint64_t width, uint64_t prec, uint8_t length, uint8_t conv,
                        uint64_t value) {
  // The layout is fixed at 2 + 8 + 8 + 1 + 1 + 8 = 28 bytes with no separators, so the order and
  // width of the fields must stay in step with what the target reads.
  ByteVec out = {1, flags};
  append_le64(out, width);
  append_le64(out, prec);
  out.push_back(length);
  out.push_back(conv);
  append_le64(out, value);
  return out;
}

void format() {
  // Twelve conversions take an argument and %% takes none. Some values are wider than their
  // conversion: under C rules 0x1FF as %hhd is -1, and 0x12345 as %hu is 0x2345, which is 9029.
  write("fuzz_format", "integers",
        format_seed(1, "%d %i %u %5o %-8x %#X %b %lld %hhd %hu %jd %p %%",
                    ArgBlock()
                        .u32(uint32_t(-1))
                        .u32(2)
                        .u32(3)
                        .u32(8)
                        .u32(255)
                        .u32(255)
                        .u32(5)
                        .u64(1ull << 40)
                        .u32(0x1FF)
                        .u32(0x12345)
                        .u32(uint32_t(-1))
                        .u32(0x1234)));
  // The values reach both styles of %g: 1e-5 has an exponent below -4, so C rules print it in
  // exponent form, as they do 1e300.
  write("fuzz_format", "floats",
        format_seed(
            1, "%f %.3e %g %E %10.4F %a %G",
            ArgBlock().f64(1.5).f64(-2.25e10).f64(1e-5).f64(0.1).f64(3.14159).f64(2.0).f64(1e300)));
  // The view is given its length, 4, so the NUL and the z behind it go into the arguments; a plain
  // literal would stop after "xy".
  write("fuzz_format", "strings-aligned",
        format_seed(1, "%s|%s|%*s|%.*s|%c|%4c\r\n",
                    ArgBlock()
                        .text("ab")
                        .text("")
                        .soc_star(0x10, "\x01\xAB")
                        .soc_star(2, std::string_view("xy\0z", 4))
                        .u32('q')
                        .raw("ABCD")));
  // The flag 0 and the false passed to text() belong together: both say that strings are packed
  // without alignment. Changing one alone would make the reader look for the later arguments in
  // the wrong place.
  write("fuzz_format", "strings-unaligned",
        format_seed(0, "%s,%s,%d", ArgBlock().text("abc", false).text("d", false).u32(9)));
  write("fuzz_format", "counted", format_seed(1, "%s %S", ArgBlock().counted("hello").counted("")));
  // The widths lie on both sides of the largest 32-bit int: 2147483647 fits, 2147483648 is one too
  // many, and 999999999999 does not fit in 32 bits at all. A small input thus asks for gigabytes
  // of padding.
  write("fuzz_format", "huge",
        format_seed(1, "%2147483647d%.2147483647f%2147483648d%0999999999999x%.1200e%-40.30g",
                    ArgBlock().u32(1).f64(1.0).u32(2).u32(3).f64(1e-300).f64(2.0)));
  // The format ends after the length letters, so the parser meets the end of the text in the
  // middle of a conversion.
  write("fuzz_format", "unfinished", format_seed(1, "%5.3ll", ArgBlock().u32(1)));
  // d with flags and width, x with '#' and precision, f with a large precision.
  write("fuzz_format", "one-d", conversion_seed(0x13, 12, uint64_t(1) << 63, 0, 0, 0xFFFFFF85));
  // The value needs 33 bits; cut to 32 it would be 0x23456789, so a lost high part shows in the
  // digits.
  write("fuzz_format", "one-x", conversion_seed(0x08, 0, 5, 4, 4, 0x123456789ull));
  // Floating-point values travel as their bit pattern: 0x3FF8000000000000 is the double 1.5, here
  // with width 3000 and precision 1500.
  write("fuzz_format", "one-f", conversion_seed(0x02, 3000, 1500, 0, 10, 0x3FF8000000000000ull));
}

void build() {
  // SoC (byte 0 even): value20, kind, length12, value8, n, flags, payload.
  ByteVec soc_line_in = {0};
  append_le32(soc_line_in, 0x1234);
  append_le32(soc_line_in, 0);
  append_le32(soc_line_in, 0);
  append_le32(soc_line_in, uint32_t(soc_name_word("main", 7)));
  append_le32(soc_line_in, 12);
  soc_line_in.push_back(1);
  const ByteVec line = soc_line_payload("v=%u", ArgBlock().u32(0xA5A6));
  soc_line_in.insert(soc_line_in.end(), line.begin(), line.end());
  write("fuzz_build", "soc-line", soc_line_in);
  ByteVec soc_data_in = {0};
  // In the order given above: value20 is 0xA5A6, kind 9, length12 3, value8 0x55 and n 6, which
  // matches the six payload bytes added below. Flag bytes occur in both the head and the payload.
  for (uint32_t v : {0xA5A6u, 9u, 3u, 0x55u, 6u}) append_le32(soc_data_in, v);
  soc_data_in.push_back(1);
  soc_data_in.insert(soc_data_in.end(), {0xA5, 0xA6, 1, 2, 0xA5, 0xA6});
  write("fuzz_build", "soc-data", soc_data_in);
  ByteVec soc_big = {0};
  // Here n is 65511 but no payload bytes follow, so the file is only 1 + 20 + 1 = 22 bytes long.
  for (uint32_t v : {1u, 2u, 3u, 4u, 65511u}) append_le32(soc_big, v);
  soc_big.push_back(14);
  write("fuzz_build", "soc-largest", soc_big);
  // Host (byte 0 odd): unused, value4, selector, escape, value10, flags, count high, payload.
  ByteVec host_fd = {1};
  // Unlike the SoC layout, the five words hold no payload count; the payload is what remains after
  // the flags and the count's high byte.
  for (uint32_t v : {0u, 2u, 0u, 1u, 0u}) append_le32(host_fd, v);
  host_fd.push_back(1);
  host_fd.push_back(0);
  host_fd.insert(host_fd.end(), {0x11, 0x13, 0x5C, 0xAD});
  write("fuzz_build", "host-fd", host_fd);
  ByteVec host_fe = {1};
  // The values 0x11, 0x13 and 0x5C, which the previous seed has in its payload, stand in the head
  // fields here, and there is no payload.
  for (uint32_t v : {0x12345678u, 0x11u, 0x13u, 1u, 0x5C5Cu}) append_le32(host_fe, v);
  host_fe.push_back(0);
  host_fe.push_back(0);
  write("fuzz_build", "host-fe", host_fe);
}

void trace_table() {
  // Programs: 0 create, 1 add, 2/3 look up, 4 quit, 5 initialise.
  ByteVec p = {0, 8};
  // The lowest two bits of `how` decide which id bytes follow: four for 0, none for 1, one for 2
  // or 3. So add(2, 5, text) with nine bytes of text writes 1, 2, 5, 9, 0 and then the text. The
  // length is 16 bits, so longer texts would not be described correctly.
  const auto add = [&](uint8_t how, uint32_t id, std::string_view text) {
    p.push_back(1);
    p.push_back(how);
    if (how % 4 == 0) append_le32(p, id);
    if (how % 4 == 2 || how % 4 == 3) p.push_back(uint8_t(id));
    append_le16(p, uint16_t(text.size()));
    p.insert(p.end(), text.begin(), text.end());
  };
  // The size of the arguments is written as one byte, so `args` must stay below 256 bytes.
  const auto look_up = [&](uint8_t index, const ByteVec& args) {
    p.insert(p.end(), {2, 1, index, 3, uint8_t(args.size())});
    p.insert(p.end(), args.begin(), args.end());
  };
  // The explicit length counts the closing NUL: 11 characters and the NUL make 12. A wrong count
  // here would drop the NUL or read past the literal.
  add(0, 0x100, std::string("id %u of %s\0", 12));
  add(2, 0, std::string("same id %x\0", 11));
  add(1, 0, std::string("", 1));
  add(2, 5, std::string("%.*s|%*s\0", 9));
  look_up(0, ArgBlock().u32(7).text("ab"));
  look_up(1, ArgBlock().diag_star(3, "xyz"));
  look_up(3, ArgBlock().diag_star(1, "ab").diag_star(2, "cd"));
  // The program is written here and then extended, so "released" starts with all of "ascending".
  write("fuzz_trace_table", "ascending", p);
  add(3, 1, "x");  // out of order: the table goes
  look_up(0, {});
  p.insert(p.end(), {5, 4, 0, 2});
  // The highest 32-bit id, with a text of 1099 percent signs: 549 pairs and a single one left over
  // at the end. No NUL is added.
  add(0, 0xFFFFFFFF, std::string(1099, '%'));
  look_up(0, ArgBlock().u32(1));
  write("fuzz_trace_table", "released", p);
}

void zip_check() {
  std::string text;
  // Only seven different lines occur, repeated over 40, so the text has many long matches to
  // compress.
  for (int i = 0; i < 40; ++i) text += "state " + std::to_string(i % 7) + " -> ready\n";
  write("fuzz_zip_check", "zip-text", concat({{1}, bytes(text)}));
  write("fuzz_zip_check", "zip-zeros", concat({{1}, ByteVec(600, 0)}));
  ByteVec random = {1};
  uint32_t x = 12345;
  // The start value is fixed, so each run writes the same bytes. Unsigned overflow wraps by
  // definition, and the top byte is taken because the low bits of such a generator repeat after
  // short periods.
  for (int i = 0; i < 300; ++i) random.push_back(uint8_t((x = x * 1103515245u + 12345u) >> 24));
  write("fuzz_zip_check", "zip-random", random);
  write("fuzz_zip_check", "checks",
        concat({{0, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 4}, bytes("123456789\x03\x80 log line ok")}));
}

void trace_db() {
  // A catalogue as the tool writes it, from the sample generator's.
  std::vector<portlog::cli::TraceText> entries;
  // The size is tested after each entry is added, so at most 12 are taken, and fewer if the
  // catalogue is shorter.
  for (const auto& [id, text] : trace_catalogue(1)) {
    entries.push_back({id, text});
    if (entries.size() == 12) break;
  }
  entries.push_back({0x7FFFFFFF, "quote \" tab \t cr \r lf \n back \\ comma ,"});
  write("fuzz_trace_db", "formatted", bytes(portlog::cli::format_trace_db(entries)));
  // What the writer never writes: a byte-order mark, CR LF, unquoted and
  // decimal ids, spaces, empty lines, an id twice with one text, no last
  // line end.
  write("fuzz_trace_db", "hand-written",
        bytes("\xEF\xBB\xBFid,text\r\n 0x80000000 ,high\r\n\r\n2147483647,\"low, \"\"q\"\"\"\n"
              "\"5\",\"two\r\nlines\\r\\n\"\n5,\"two\r\nlines\\r\\n\"\n0,\n4294967295,\"%s\""));
  // Refused: a bad escape, an id twice with two texts, a quote left open.
  write("fuzz_trace_db", "bad-escape", bytes("id,text\n1,a\n2,\"b\\qc\"\n"));
  // The two texts for id 3 are not on neighbouring lines, so finding the conflict takes more than
  // a comparison with the previous entry.
  write("fuzz_trace_db", "id-twice", bytes("3,x\n1,y\n3,z\n"));
  // A quoted text may run over line ends, so the open quote takes in the second line as well and
  // the fault shows only at the end of the input.
  write("fuzz_trace_db", "open-quote", bytes("1,\"a\n2,b\n"));
  write("fuzz_trace_db", "too-long",
        bytes("1," + std::string(PORTLOG_TRACE_TEXT_SIZE, 'x') + "\n"));
}

// The writers append to one string, so the order of calls is the order of the blocks: the section
// first, then the interfaces, then the records that name an interface by its index. The target
// checks that a record's interface was described before it.
void pcapng_captures() {
  namespace pc = portlog::cli::pcapng;
  // Byte 0 picks the reader's read size (0: all at once), then the capture.
  auto seed = [](const std::string& name, uint8_t step, const std::string& capture) {
    write("fuzz_pcapng", name, concat({{step}, bytes(capture)}));
  };
  std::string f;
  pc::section_header(f, "portlog 1.0.1");
  pc::session_record(f, 1700000000000000);
  pc::interface_description(f, 0, pc::link_type_of(PORTLOG_PROTOCOL_HOST), "host:tcp:h:1",
                            "host log from a TCP connection", 0);
  // The name ends in the lone byte 0xE9, which is not valid UTF-8.
  pc::interface_description(f, 1, pc::link_type_of(PORTLOG_PROTOCOL_DIAG), "caf\xe9",
                            "diag log from a serial port", 921600);
  const uint8_t sha[32] = {0xAB};
  pc::catalogue_record(f, sha, "cat.csv", {1}, "id,text\n1,\"x\"\n");
  pc::event_record(f, 0, 1700000000000001, pc::Event::kConnected, "");
  const ByteVec frame = {0x7E, 1, 2, 3, 0x7D, 0x5E, 0x7E};
  pc::enhanced_packet(f, 1, 1700000000000002, frame.data(), frame.size());
  pc::stamps_record(f, 1, {{1, 2}});
  // Announces that the next two packets on interface 0 are pieces of one frame: 3 bytes and then 4
  // make up the 7 of `frame`, both with the same time.
  pc::split_record(f, 0, 2);
  pc::enhanced_packet(f, 0, 1700000000000003, frame.data(), 3);
  pc::enhanced_packet(f, 0, 1700000000000003, frame.data() + 3, 4);
  pc::event_record(f, 0, 1700000000000004, pc::Event::kDisconnected, "Connection reset by peer");
  pc::event_record(f, 1, 1700000000000005, pc::Event::kEnded, "stopped");
  pc::interface_statistics(f, 0, 1, 2, 3, "read 7 bytes: 0 entries");
  seed("portlog", 0, f);
  // The same capture in reads of at most 3 bytes, so block heads and numbers are split between
  // reads; the result must not change.
  seed("portlog-small-reads", 3, f);
  // Ten bytes short, the capture ends inside its last block.
  seed("cut", 0, f.substr(0, f.size() - 10));
  // A big-endian section with a simple packet block and a section of
  // version 2 that is skipped.
  const std::string be = std::string("\x0a\x0d\x0d\x0a\0\0\0\x1c\x1a\x2b\x3c\x4d\0\x01\0\0", 16) +
                         std::string(8, '\xff') + std::string("\0\0\0\x1c", 4) +
                         std::string("\0\0\0\x01\0\0\0\x14\0\x93\0\0\0\0\0\0\0\0\0\x14", 20) +
                         std::string("\0\0\0\x03\0\0\0\x14\0\0\0\x02\xab\xcd\0\0\0\0\0\x14", 20);
  // Each block states its total length at both ends, and these must match the literals: 16 + 8 + 4
  // is 28, 0x1C, for the section head, and 20, 0x14, for the other two. The packet's 2 data bytes
  // are padded to 4. The sizes given to std::string keep the NULs.
  seed("big-endian", 0, be);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  root = argv[1];
  // Comes after the usage message, which goes to stderr, and before the first library call. The
  // result is not used, as nothing in this program prints to stdout itself.
  std::FILE* null = std::freopen("/dev/null", "w", stdout);  // the library's lines
  (void)null;
  // Each call writes under its own target's name, and the functions share only `root`, so a new
  // target needs just one more function and its call here.
  common();
  soc();
  host();
  diag();
  format();
  build();
  trace_table();
  zip_check();
  trace_db();
  pcapng_captures();
  return 0;
}
