// The project's own encoders for the streams the library decodes: argument
// blocks, and frames and packets of each protocol. Tests, samples, fuzz seeds
// and benchmarks are made with them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace portlog::encode {

using ByteVec = std::vector<uint8_t>;

// An argument block, little-endian and unaligned, built value by value.
class ArgBlock {
 public:
  ArgBlock& u32(uint32_t v);
  ArgBlock& u64(uint64_t v);
  ArgBlock& f64(double v);
  // s of the common variant: 32-bit length, the bytes, padding to 4.
  ArgBlock& counted(std::string_view text);
  // s of the SoC and diag variants: the bytes and a NUL, then, when aligned,
  // padding to the first multiple of 4 above the NUL.
  ArgBlock& text(std::string_view text, bool aligned = true);
  // "%*s" / "%.*s": value, length (32-bit for SoC, 16-bit for diag), data, padding.
  ArgBlock& soc_star(uint32_t value, std::string_view data);
  ArgBlock& diag_star(uint32_t value, std::string_view data);
  ArgBlock& raw(std::string_view bytes);

  const ByteVec& bytes() const { return bytes_; }
  operator const ByteVec&() const { return bytes_; }

 private:
  void pad4();
  ByteVec bytes_;
};

struct Framing {
  uint8_t flag, escape, flag_code, escape_code;
};
constexpr Framing kCommonFraming = {0x7E, 0x7D, 0x02, 0x01};
constexpr Framing kSocFraming = {0xA5, 0xA6, 0x01, 0x02};
constexpr Framing kDiagFraming = {0x7E, 0x7D, 0x5E, 0x5D};

// Start flag, the escaped body, end flag.
ByteVec flag_frame(const Framing& framing, const ByteVec& body);

// A format text with its NUL, padded with zeros to a multiple of 4.
ByteVec text_area(std::string_view format);

// A source word: four 7-bit characters, the level (bits 28-30), the trace flag (bit 31).
uint32_t source_word(std::string_view name, unsigned level = 0, bool trace = false);

void append_le16(ByteVec& out, uint16_t v);
void append_le32(ByteVec& out, uint32_t v);
void append_le64(ByteVec& out, uint64_t v);
ByteVec concat(std::initializer_list<ByteVec> parts);

// Common log: leading field, source word, text area, arguments.
ByteVec common_body(uint64_t lead, uint32_t source, std::string_view format, const ByteVec& args);
ByteVec common_frame(uint64_t lead, uint32_t source, std::string_view format, const ByteVec& args);

// SoC log: a 24-byte header, the payload, the CRC-16/ARC of both.
struct SocHeader {
  uint64_t value0 = 0;
  uint64_t word8 = 0;  // a data frame's value and payload length, or a log line's name word
  uint32_t kind = 0;   // 0: log line
  uint16_t value20 = 0;
  uint8_t value22 = 0;
  uint8_t value23 = 0;
};
// The name word of a log line: a one-byte value and up to eight 7-bit characters.
uint64_t soc_name_word(std::string_view name, uint8_t value);
// A log line's payload: the text, its NUL, padding to the first multiple of 4 above it, arguments.
ByteVec soc_line_payload(std::string_view format, const ByteVec& args);
uint16_t crc16_arc(const uint8_t* bytes, size_t n);
ByteVec soc_body(const SocHeader& header, const ByteVec& payload);
ByteVec soc_frame(const SocHeader& header, const ByteVec& payload);
ByteVec soc_line(std::string_view name, std::string_view format, const ByteVec& args,
                 uint64_t value0 = 0);
ByteVec soc_data(uint32_t kind, uint32_t value8, const ByteVec& payload, uint64_t value0 = 0);

// Diag: a 20-byte header (its length field counts the whole unescaped frame),
// then a trace identifier or an inline text area, then the arguments.
struct DiagHeader {
  uint32_t word0 = 0;
  uint32_t word12 = 0;
  uint32_t source = 0;
};
ByteVec diag_body(const DiagHeader& header, const ByteVec& rest);
ByteVec diag_text_frame(const DiagHeader& header, std::string_view format, const ByteVec& args);
ByteVec diag_trace_frame(const DiagHeader& header, uint32_t id, const ByteVec& args);

// Host: 0xAD, big-endian length, flow id, content; events end with a check byte.
ByteVec host_packet(uint8_t flow, const ByteVec& content);
ByteVec host_event(uint8_t flow, const ByteVec& content);  // adds the check byte
ByteVec host_time(uint8_t day, uint8_t month, uint16_t year, uint32_t ms);
ByteVec host_trace_text(uint16_t value4, uint16_t value6, uint32_t source, std::string_view format,
                        const ByteVec& args, uint8_t flow = 0x70);
ByteVec host_trace_id(uint16_t value4, uint16_t value6, uint32_t source, uint32_t id,
                      const ByteVec& args, uint8_t flow = 0x98);

}  // namespace portlog::encode
