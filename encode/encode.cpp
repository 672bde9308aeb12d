#include "encode.h"

#include <cstring>

namespace portlog::encode {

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
  std::memcpy(&bits, &v, sizeof bits);
  return u64(bits);
}

ArgBlock& ArgBlock::raw(std::string_view b) {
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return *this;
}

ArgBlock& ArgBlock::counted(std::string_view text) {
  u32(uint32_t(text.size()));
  raw(text);
  pad4();
  return *this;
}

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

ArgBlock& ArgBlock::diag_star(uint32_t value, std::string_view data) {
  u32(value);
  append_le16(bytes_, uint16_t(data.size()));
  raw(data);
  pad4();
  return *this;
}

ByteVec flag_frame(const Framing& f, const ByteVec& body) {
  ByteVec out;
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

ByteVec text_area(std::string_view format) {
  ByteVec out(format.begin(), format.end());
  out.push_back(0);
  while (out.size() % 4) out.push_back(0);
  return out;
}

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

}  // namespace portlog::encode
