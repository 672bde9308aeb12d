// pyMakeSocLogPacket and pyMakeHostPacket on any parameters.
//
// Byte 0 of the input chooses the builder; the next bytes are its parameters
// and the rest is the payload. A frame or packet must fit the output area of
// exactly its documented size, hold the fields it was given, and decode to
// them again in the library's own decoder; a refused payload must leave the
// area untouched. Only the documented low bits of each parameter may count.
#include <string>
#include <vector>

#include "core/buffers.h"
#include "encode.h"
#include "fuzz_support.h"
#include "portlog.h"

using namespace portlog;
using namespace portlog::fuzz;

namespace {

// Allocated once in LLVMFuzzerInitialize and reused for every input. The decoders and the
// reference call to prvSocLogPrint all write here, so a result needed after the next such call
// must be copied out first.
Area* text_area;

// The payload of `n` bytes: the input's bytes, then zeros.
ByteVec payload_of(Bytes rest, size_t n) {
  ByteVec p(n, 0);
  // The guard skips memcpy for an empty `rest`, whose data pointer may be null; memcpy must not
  // get a null pointer even for zero bytes.
  const size_t taken = rest.size() < n ? rest.size() : n;
  if (taken) std::memcpy(p.data(), rest.data(), taken);
  return p;
}

// ---- SoC log frames ----------------------------------------------------

// What the SoC decoder makes of one frame fed alone.
struct SocDecoded {
  int32_t result;
  uint64_t value0;
  uint16_t value20;
  SocSourceTag tag;
  uint8_t value23, value22;
  uint32_t kind, value8;
  std::string out;
};

// Resets the decoder first, so that the result depends on this frame alone. Each output starts
// with all bits set; soc() relies on that to see which ones the decoder left unwritten, such as
// `kind` after a rejected frame or `tag` after a data frame.
SocDecoded decode_soc(Bytes frame) {
  pyCommonlogInit();
  SocDecoded d;
  d.value0 = ~0ull;
  d.value20 = 0xFFFF;
  d.value22 = d.value23 = 0xFF;
  d.kind = d.value8 = 0xFFFFFFFF;
  std::memset(&d.tag, 0xFF, sizeof d.tag);
  const Area data(frame);
  d.result = pySoclogAnalyze(data.data(), uint32_t(data.size()), text_area->data(), &d.value0,
                             &d.value20, &d.tag, &d.value23, &d.value22, &d.kind, &d.value8);
  // Copied into a string because soc() later renders its reference text into the same area. A
  // result of 0 or -1 gives an empty string.
  d.out = d.result > 0 ? str(text_area->data(), size_t(d.result)) : "";
  return d;
}

void soc(Bytes in) {
  // Five 32-bit words and the control byte at offset 20 make 21 bytes; the payload bytes may be
  // absent.
  if (in.size() < 21) return;
  const uint32_t value20 = le32_at(in, 0), kind = le32_at(in, 4), length12 = le32_at(in, 8);
  const uint32_t value8 = le32_at(in, 12);
  const uint32_t n_code = le32_at(in, 16);
  const bool with_payload = in[20] & 1;
  const Bytes rest = in.subspan(21);
  // Mostly payloads of the input's size, one time in eight any size at all.
  const uint32_t n = (in[20] & 14) == 14 ? n_code % 70000u : n_code % (uint32_t(rest.size()) + 1);
  const ByteVec payload = with_payload ? payload_of(rest, n) : ByteVec();
  const Area payload_area{Bytes(payload)};
  // A null pointer is a case of its own: the frame still carries `n` payload bytes, all zero, but
  // its length field is then `length12` instead of `n`.
  const uint8_t* payload_ptr = with_payload ? payload_area.data() : nullptr;

  // The limit applies with or without a payload pointer, unlike in host(). One marked byte is
  // enough of an area, since a refusal may write nothing.
  if (n > PORTLOG_SOC_MAX_BUILD_PAYLOAD) {
    Area out(1);
    out.mark(unwritten);
    const uint32_t r =
        pyMakeSocLogPacket(value20, kind, length12, n, value8, payload_ptr, out.data());
    FUZZ_CHECK(r == 0 && out.marked(unwritten), "payload of %u built (%u bytes)", n, r);
    return;
  }
  Area out(PORTLOG_SOC_PACKET_CAPACITY(n));
  const uint32_t r =
      pyMakeSocLogPacket(value20, kind, length12, n, value8, payload_ptr, out.data());
  FUZZ_CHECK(r <= out.size(), "%u bytes built for an area of %zu", r, out.size());
  const Bytes wire(out.data(), r);

  // The escaped body between two flags, and no flag inside it.
  FUZZ_CHECK(r >= n + 28 && wire[0] == 0xA5 && wire[r - 1] == 0xA5, "frame of %u bytes", r);
  ByteVec body;
  for (uint32_t i = 1; i + 1 < r; ++i) {
    FUZZ_CHECK(wire[i] != 0xA5, "flag inside the frame at %u", i);
    if (wire[i] == 0xA6) {
      // `i + 2 < r` keeps the closing flag from being taken as the second half of an escape. A6 01
      // stands for A5 and A6 02 for A6.
      FUZZ_CHECK(i + 2 < r && (wire[i + 1] == 0x01 || wire[i + 1] == 0x02), "escape at %u", i);
      body.push_back(wire[++i] == 0x01 ? 0xA5 : 0xA6);
    } else {
      body.push_back(wire[i]);
    }
  }
  FUZZ_CHECK(body.size() == n + 26u, "body of %zu bytes for a payload of %u", body.size(), n);
  // Offsets 0 to 7, 22 and 23 stay zero, which is why the decoder must later report value0,
  // value22 and value23 as 0.
  ByteVec expected(24, 0);
  for (int i = 0; i < 4; ++i) {
    expected[8 + i] = uint8_t(value8 >> (8 * i));
    expected[12 + i] = uint8_t((with_payload ? n : length12) >> (8 * i));
    expected[16 + i] = uint8_t(kind >> (8 * i));
  }
  expected[20] = uint8_t(value20);
  expected[21] = uint8_t(value20 >> 8);
  expected.insert(expected.end(), n, 0);
  if (with_payload && n) std::memcpy(expected.data() + 24, payload.data(), n);
  // The CRC covers the header and payload before escaping, so it has to be appended after both are
  // complete.
  encode::append_le16(expected, encode::crc16_arc(expected.data(), expected.size()));
  FUZZ_CHECK(body == expected, "frame body differs from its parameters");
  // Only the low 16 bits of value20 count.
  Area again(out.size());
  FUZZ_CHECK(pyMakeSocLogPacket(value20 & 0xFFFF, kind, length12, n, value8, payload_ptr,
                                again.data()) == r &&
                 std::memcmp(again.data(), out.data(), r) == 0,
             "value20's high bits changed the frame");

  // The decoder takes it back.
  const SocDecoded d = decode_soc(wire);
  // The limit is on the escaped size. A payload that the builder accepts can still pass it when
  // many of its bytes need escaping, and the decoder then reports nothing.
  if (r > PORTLOG_MAX_WIRE_FRAME) {
    FUZZ_CHECK(d.result == 0 && d.kind == 0xFFFFFFFF, "frame of %u bytes decoded", r);
    return;
  }
  FUZZ_CHECK(d.value0 == 0 && d.value20 == uint16_t(value20) && d.value22 == 0 && d.value23 == 0,
             "header values of the decoded frame");
  if (kind != 0) {
    const uint32_t stated = with_payload ? n : length12;
    // Without a payload pointer the stated length is arbitrary. With n = 40, a `length12` of 10
    // delivers 10 zero bytes and one of 100 delivers 40.
    const uint32_t delivered = stated < n ? stated : n;
    SocSourceTag untouched;
    std::memset(&untouched, 0xFF, sizeof untouched);
    FUZZ_CHECK(d.kind == kind && d.value8 == value8 && d.result == int32_t(delivered) &&
                   d.out == str(expected.data() + 24, delivered) &&
                   std::memcmp(&d.tag, &untouched, sizeof untouched) == 0,
               "data frame decodes to %d bytes, kind %08x", d.result, d.kind);
    return;
  }
  // A log line: its name word is offsets 8 to 15.
  FUZZ_CHECK(d.kind == 0 && d.value8 == 0xFFFFFFFF, "log line kind %08x", d.kind);
  // The low byte is the tag's value and the 56 bits above it hold up to eight 7-bit characters,
  // ended early by a zero. For example, word 0x214105 gives value 5, then 0x41 and 0x42: name "AB"
  // and length 3, because the length counts one more than the characters.
  const uint64_t word = uint64_t(value8) | uint64_t(with_payload ? n : length12) << 32;
  SocSourceTag tag = {};
  uint8_t length = 1;
  for (int k = 0; k < 8; ++k) {
    const uint8_t c = uint8_t((word >> (8 + 7 * k)) & 0x7F);
    if (c == 0) break;
    tag.name[k] = c;
    ++length;
  }
  tag.length = length;
  tag.value = uint8_t(word);
  FUZZ_CHECK(std::memcmp(&d.tag, &tag, sizeof tag) == 0, "log line tag");
  // The text ends at its NUL; the arguments start at the next multiple of 4.
  const Bytes line(expected.data() + 24, n);
  size_t nul = 0;
  while (nul < n && line[nul] != 0) ++nul;
  // A missing NUL is an error only when the payload size is no multiple of 4. Otherwise the whole
  // payload is the format text and there are no arguments.
  if (nul == n && n % 4 != 0) {
    FUZZ_CHECK(d.result == -1, "log line without a NUL decodes to %d", d.result);
    return;
  }
  // A NUL at 3 puts the arguments at 4, a NUL at 4 or 5 puts them at 8. The result can lie past
  // the end, as with a NUL at 5 and n = 7, so `args` checks it before taking a subspan.
  const size_t args_at = nul < n ? (nul + 4) & ~size_t(3) : n;
  Area format(nul + 1);
  std::memcpy(format.data(), line.data(), nul);
  format.data()[nul] = 0;
  const Area args(args_at < n ? line.subspan(args_at) : Bytes());
  const uint32_t t = prvSocLogPrint(reinterpret_cast<const char*>(format.data()), 0, args.data(),
                                    uint32_t(args.size()), text_area->as<char>(), 1);
  const std::string text = str(text_area->data(), t);
  // When the line renders to nothing, the decoder returns the payload size instead, and its text
  // is not compared.
  FUZZ_CHECK(d.result == (t != 0 ? int32_t(t) : int32_t(n)) && d.out == (t != 0 ? text : d.out),
             "log line decodes to %d, rendered %u", d.result, t);
}

// ---- Host event packets ------------------------------------------------

void host(Bytes in) {
  if (in.size() < 22) return;
  // The multiplication repeats the word in the upper half of a 64-bit pointer-sized value, so that
  // all its bits vary. The second build passes 0 instead and must give the same packet.
  const uintptr_t unused = uintptr_t(le32_at(in, 0)) * 0x100000001ull;
  const uint32_t value4 = le32_at(in, 4), selector = le32_at(in, 8), escape = le32_at(in, 12);
  const uint32_t value10 = le32_at(in, 16);
  const bool with_payload = in[20] & 1;
  const Bytes rest = in.subspan(22);
  // The count: mostly the input's size, now and then any 16-bit value and more.
  const uint32_t count =
      (in[20] & 6) == 6 ? le32_at(in, 0) : uint32_t(rest.size()) | uint32_t(in[21] << 16);
  const uint32_t value5 = le32_at(in, 8) ^ le32_at(in, 0);
  const uint32_t n = count & 0xFFFF;
  const ByteVec payload = with_payload ? payload_of(rest, n) : ByteVec();
  const Area payload_area{Bytes(payload)};
  const uint8_t* payload_ptr = with_payload ? payload_area.data() : nullptr;
  // Only the low 8 bits select the form: a selector of 0x100 still builds a 0xFD packet.
  const bool fd = uint8_t(selector) == 0;

  // Only a 0xFD packet with a payload can be too large. Without a payload the count is just a
  // field, and the 0xFE form holds neither count nor payload.
  if (fd && with_payload && n > PORTLOG_HOST_MAX_BUILD_PAYLOAD) {
    Area out(1);
    out.mark(unwritten);
    const uint32_t r = pyMakeHostPacket(unused, value4, selector, escape, value10, count, value5,
                                        payload_ptr, out.data());
    FUZZ_CHECK(r == 0 && out.marked(unwritten), "payload of %u built (%u bytes)", n, r);
    return;
  }
  Area out(PORTLOG_HOST_PACKET_CAPACITY(n));
  const uint32_t r = pyMakeHostPacket(unused, value4, selector, escape, value10, count, value5,
                                      payload_ptr, out.data());
  FUZZ_CHECK(r <= out.size(), "%u bytes built for an area of %zu", r, out.size());

  // Undo the escaping for sending: 0x5C and the complement of 0x11, 0x13 or 0x5C.
  ByteVec packet;
  for (uint32_t i = 0; i < r; ++i) {
    const uint8_t b = out.data()[i];
    if (uint8_t(escape) == 0) {
      packet.push_back(b);
      continue;
    }
    FUZZ_CHECK(b != 0x11 && b != 0x13, "unescaped %02x at %u", b, i);
    if (b == 0x5C) {
      FUZZ_CHECK(i + 1 < r, "escape at the end");
      // The second byte is the complement, so 5C EE stands for 0x11, 5C EC for 0x13 and 5C A3 for
      // 0x5C itself.
      const uint8_t c = uint8_t(~out.data()[++i]);
      FUZZ_CHECK(c == 0x11 || c == 0x13 || c == 0x5C, "escape of %02x", c);
      packet.push_back(c);
    } else {
      packet.push_back(b);
    }
  }
  // The packet as its parameters describe it.
  ByteVec content = {uint8_t(value4)};
  uint8_t flow;
  if (fd) {
    flow = 0xFD;
    // The count is written even when no payload follows, so it can announce bytes that the packet
    // lacks.
    encode::append_le16(content, uint16_t(n));
    if (with_payload) content.insert(content.end(), payload.begin(), payload.end());
  } else {
    flow = 0xFE;
    encode::append_le32(content, value5);
    content.push_back(uint8_t(selector));
    // The field is left out when its low 16 bits are zero, so a `value10` of 0x10000 adds nothing
    // and the content stays at 6 bytes instead of 8.
    if (uint16_t(value10) != 0) encode::append_le16(content, uint16_t(value10));
  }
  const ByteVec expected = encode::host_event(flow, content);
  FUZZ_CHECK(packet == expected, "packet of %zu bytes differs from its parameters", packet.size());
  // Only the low bits count.
  Area again(out.size());
  FUZZ_CHECK(pyMakeHostPacket(0, value4 & 0xFF, selector & 0xFF, escape & 0xFF, value10 & 0xFFFF, n,
                              value5, payload_ptr, again.data()) == r &&
                 std::memcmp(again.data(), out.data(), r) == 0,
             "high bits of a parameter changed the packet");

  // The decoder takes it back.
  const uint32_t length = uint32_t(packet.size()) - 4;
  // A packet may be built longer than the decoder's limit; for those only the bytes are checked.
  if (length > PORTLOG_HOST_MAX_LENGTH) return;
  pyCommonlogInit();
  uint32_t value6 = 0, v4 = 0, trace_id = 0, ff_value = 0;
  SourceTag tag;
  // 9 is neither 0 nor 1, so a flag that the decoder fails to write cannot pass the checks for 0
  // below.
  uint8_t need_more = 9, time_flag = 9, ff_flag = 9, fd_byte = 9, fe_byte = 9;
  uint16_t event_count = 0;
  const Area data{Bytes(packet)};
  const int32_t d = pyAnalyzeHost(data.data(), uint32_t(data.size()), text_area->data(), &value6,
                                  &v4, &tag, &trace_id, &need_more, &time_flag, &ff_flag, &fd_byte,
                                  &fe_byte, &event_count, &ff_value);
  FUZZ_CHECK(d == 1 && need_more == 0 && time_flag == 0 && ff_flag == 0, "decodes to %d", d);
  if (fd) {
    // Without a payload the decoder still reports the count `n`, but there are no bytes to
    // compare.
    const uint32_t copied = with_payload ? n : 0;
    FUZZ_CHECK(fd_byte == uint8_t(value4) && event_count == uint16_t(n) &&
                   (copied == 0 || std::memcmp(text_area->data(), payload.data(), copied) == 0),
               "0xFD event decodes to count %u", event_count);
  } else {
    FUZZ_CHECK(fe_byte == uint8_t(value4) && event_count == length - 2 &&
                   std::memcmp(text_area->data(), packet.data() + 5, length - 2) == 0,
               "0xFE event decodes to count %u", event_count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  text_area = new Area(PORTLOG_TEXT_CAPACITY);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without this, data[0] would be read out of bounds and `size - 1` would wrap around.
  if (size == 0) return 0;
  pick_unwritten(data, size);
  const Bytes in(data + 1, size - 1);
  if (data[0] & 1)
    host(in);
  else
    soc(in);
  return 0;
}
