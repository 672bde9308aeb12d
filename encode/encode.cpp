/*
 * Builds encoded log data from the inside out: little-endian fields and argument blocks first,
 * then a body with its header, then the framing. Common, SoC and diag bodies are wrapped by
 * flag_frame, which escapes them, so lengths and checksums are worked out on the plain bytes
 * beforehand. Host packets carry a length in front instead and are not escaped. Sizes are not
 * checked against the width of the length fields; callers keep within them.
 */
#include "encode.h"

#include <cstring>

namespace portlog::encode {

// Shifts make the byte order independent of the machine: 0x1234 gives 34 12.
void append_le16(ByteVec& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void append_le32(ByteVec& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void append_le64(ByteVec& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

ByteVec concat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Counts from the start of the block, not of the last value: a block of 5 bytes gains 3 zeros, one
// of 8 gains none.
void ArgBlock::pad4() {
  while (bytes_.size() % 4) bytes_.push_back(0);
}

ArgBlock& ArgBlock::u32(uint32_t v) {
  append_le32(bytes_, v);
  return *this;
}

ArgBlock& ArgBlock::u64(uint64_t v) {
  append_le64(bytes_, v);
  return *this;
}

ArgBlock& ArgBlock::f64(double v) {
  uint64_t bits;
  // Copies the bit pattern, as a cast would convert the number; 1.0 becomes 0x3FF0000000000000.
  std::memcpy(&bits, &v, sizeof bits);
  return u64(bits);
}

ArgBlock& ArgBlock::raw(std::string_view b) {
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return *this;
}

// There is no NUL, so the length alone marks the end: "sim" takes 4 + 3 bytes and one zero, and an
// empty text is just four zero bytes.
ArgBlock& ArgBlock::counted(std::string_view text) {
  u32(uint32_t(text.size()));
  raw(text);
  pad4();
  return *this;
}

// The NUL comes before the padding, so "sim" fills 4 bytes but "boot" takes 8.
ArgBlock& ArgBlock::text(std::string_view text, bool aligned) {
  raw(text);
  bytes_.push_back(0);
  if (aligned) pad4();
  return *this;
}

ArgBlock& ArgBlock::soc_star(uint32_t value, std::string_view data) {
  u32(value);
  u32(uint32_t(data.size()));
  raw(data);
  pad4();
  return *this;
}

// The length has 16 bits, so data must stay within 65535 bytes. The head is 6 bytes long: 4 bytes
// of data make 10, padded to 12.
ArgBlock& ArgBlock::diag_star(uint32_t value, std::string_view data) {
  u32(value);
  append_le16(bytes_, uint16_t(data.size()));
  raw(data);
  pad4();
  return *this;
}

// Each special byte becomes the escape and a code, so the flag appears only at the two ends. In
// the common framing 7E turns into 7D 02 and 7D into 7D 01; without the second rule a plain 7D 02
// in the body would read as an escaped flag.
ByteVec flag_frame(const Framing& f, const ByteVec& body) {
  ByteVec out;
  // An estimate with room for one escape in eight bytes and both flags; a body with more escapes
  // just makes the vector grow.
  out.reserve(body.size() + body.size() / 8 + 2);
  out.push_back(f.flag);
  for (uint8_t b : body) {
    if (b == f.flag) {
      out.push_back(f.escape);
      out.push_back(f.flag_code);
    } else if (b == f.escape) {
      out.push_back(f.escape);
      out.push_back(f.escape_code);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(f.flag);
  return out;
}

// Pads relative to the text's own start. The headers before it are 12, 24, 20 or 8 bytes long, so
// the arguments also begin at a multiple of 4 within the body. An empty format gives four zeros.
ByteVec text_area(std::string_view format) {
  ByteVec out(format.begin(), format.end());
  out.push_back(0);
  while (out.size() % 4) out.push_back(0);
  return out;
}

// Characters past the fourth are dropped and missing ones stay zero. "M" at level 2 gives
// 0x2000004D.
uint32_t source_word(std::string_view name, unsigned level, bool trace) {
  uint32_t w = 0;
  for (size_t k = 0; k < 4 && k < name.size(); ++k)
    w |= uint32_t(uint8_t(name[k]) & 0x7F) << (7 * k);
  w |= uint32_t(level & 7) << 28;
  if (trace) w |= 0x80000000u;
  return w;
}

ByteVec common_body(uint64_t lead, uint32_t source, std::string_view format, const ByteVec& args) {
  ByteVec out;
  append_le64(out, lead);
  append_le32(out, source);
  const ByteVec text = text_area(format);
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

ByteVec common_frame(uint64_t lead, uint32_t source, std::string_view format, const ByteVec& args) {
  return flag_frame(kCommonFraming, common_body(lead, source, format, args));
}

// The value takes bits 0-7 and character k starts at bit 8 + 7k, so the eighth ends exactly at bit
// 63. "rrc" with value 0 gives 0x18F97200.
uint64_t soc_name_word(std::string_view name, uint8_t value) {
  uint64_t w = value;
  for (size_t k = 0; k < 8 && k < name.size(); ++k)
    w |= uint64_t(uint8_t(name[k]) & 0x7F) << (8 + 7 * k);
  return w;
}

ByteVec soc_line_payload(std::string_view format, const ByteVec& args) {
  return concat({text_area(format), args});
}

// Works from the low bit up with the reflected polynomial, starting at 0. The single byte 01 gives
// 0xC0C1; no bytes give 0.
uint16_t crc16_arc(const uint8_t* bytes, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t((crc >> 1) ^ ((crc & 1) ? 0xA001 : 0));
  }
  return crc;
}

ByteVec soc_body(const SocHeader& h, const ByteVec& payload) {
  ByteVec out;
  append_le64(out, h.value0);
  append_le64(out, h.word8);
  append_le32(out, h.kind);
  append_le16(out, h.value20);
  out.push_back(h.value22);
  out.push_back(h.value23);
  out.insert(out.end(), payload.begin(), payload.end());
  // The sum covers header and payload before escaping, and is computed before its own two bytes
  // are appended.
  append_le16(out, crc16_arc(out.data(), out.size()));
  return out;
}

ByteVec soc_frame(const SocHeader& header, const ByteVec& payload) {
  return flag_frame(kSocFraming, soc_body(header, payload));
}

// kind keeps its default of 0, which marks a log line.
ByteVec soc_line(std::string_view name, std::string_view format, const ByteVec& args,
                 uint64_t value0) {
  SocHeader h;
  h.value0 = value0;
  h.word8 = soc_name_word(name, 0);
  return soc_frame(h, soc_line_payload(format, args));
}

ByteVec soc_data(uint32_t kind, uint32_t value8, const ByteVec& payload, uint64_t value0) {
  SocHeader h;
  h.value0 = value0;
  h.kind = kind;
  // Value in the low half, length in the high half: 200 payload bytes put 0xC8 in the upper 32
  // bits. kind should not be 0 here, as that means a log line.
  h.word8 = value8 | (uint64_t(payload.size()) << 32);
  return soc_frame(h, payload);
}

ByteVec diag_body(const DiagHeader& h, const ByteVec& rest) {
  ByteVec out;
  append_le32(out, h.word0);
  // 20 is the header itself: 4 + 2 + 6 fixed bytes + 4 + 4. The field has 16 bits, so rest may
  // hold at most 65515 bytes.
  append_le16(out, uint16_t(20 + rest.size()));
  out.insert(out.end(), {0x98, 0x00, 0x98, 0x91, 0x00, 0x00});
  append_le32(out, h.word12);
  append_le32(out, h.source);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

ByteVec diag_text_frame(const DiagHeader& header, std::string_view format, const ByteVec& args) {
  DiagHeader h = header;
  // Bit 31 tells an inline text from an identifier, so the two frame builders force it, on a copy,
  // whatever the caller's source holds.
  h.source &= 0x7FFFFFFF;
  return flag_frame(kDiagFraming, diag_body(h, concat({text_area(format), args})));
}

ByteVec diag_trace_frame(const DiagHeader& header, uint32_t id, const ByteVec& args) {
  DiagHeader h = header;
  h.source |= 0x80000000u;
  ByteVec rest;
  append_le32(rest, id);
  rest.insert(rest.end(), args.begin(), args.end());
  return flag_frame(kDiagFraming, diag_body(h, rest));
}

// The length leaves out the 4-byte head and is high byte first, unlike the fields inside the
// content: 300 bytes give 01 2C. Content must stay within 65535 bytes.
ByteVec host_packet(uint8_t flow, const ByteVec& content) {
  ByteVec out = {0xAD, uint8_t(content.size() >> 8), uint8_t(content.size()), flow};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

ByteVec host_event(uint8_t flow, const ByteVec& content) {
  // XOR of the flow id and the content, leaving out the marker and length. Flow FF with content 00
  // 01 gives FE. The packet's length does count the check byte.
  uint8_t check = flow;
  for (uint8_t b : content) check ^= b;
  ByteVec with_check = content;
  with_check.push_back(check);
  return host_packet(flow, with_check);
}

ByteVec host_time(uint8_t day, uint8_t month, uint16_t year, uint32_t ms) {
  ByteVec content = {day, month};
  append_le16(content, year);
  append_le32(content, ms);
  return host_packet(0xA2, content);
}

ByteVec host_trace_text(uint16_t value4, uint16_t value6, uint32_t source, std::string_view format,
                        const ByteVec& args, uint8_t flow) {
  ByteVec content;
  append_le16(content, value4);
  append_le16(content, value6);
  // Clears the trace flag, since a text follows; host_trace_id sets it and puts the identifier in
  // its place.
  append_le32(content, source & 0x7FFFFFFF);
  const ByteVec text = text_area(format);
  content.insert(content.end(), text.begin(), text.end());
  content.insert(content.end(), args.begin(), args.end());
  while (content.size() % 4) content.push_back(0);
  return host_packet(flow, content);
}

ByteVec host_trace_id(uint16_t value4, uint16_t value6, uint32_t source, uint32_t id,
                      const ByteVec& args, uint8_t flow) {
  ByteVec content;
  append_le16(content, value4);
  append_le16(content, value6);
  append_le32(content, source | 0x80000000u);
  append_le32(content, id);
  content.insert(content.end(), args.begin(), args.end());
  while (content.size() % 4) content.push_back(0);
  return host_packet(flow, content);
}

}  // namespace portlog::encode
