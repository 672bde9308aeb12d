#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace portlog::fuzz {

void fail(const char* file, int line, const char* condition, const char* format, ...) noexcept {
  std::fprintf(stderr, "\n%s:%d: check failed: %s\n  ", file, line, condition);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  std::abort();
}

uint8_t unwritten = 0xEE;

void pick_unwritten(const uint8_t* data, size_t size) {
  // The byte value that the input holds least often: every value a decoder
  // writes comes from the input, from a filler's zeros, from an escape's
  // product or from a small set of its own (lengths, flags, '/', level
  // letters), which are never picked.
  uint32_t count[256] = {};
  for (size_t i = 0; i < size; ++i) ++count[data[i]];
  const auto excluded = [](unsigned v) {
    return v <= 0x0A || v == '/' || std::strchr("NEWIDV", int(v)) != nullptr || v == 0x7D ||
           v == 0x7E || v == 0xA5 || v == 0xA6 || v == 0xAD;
  };
  unsigned best = 0xEE;
  for (unsigned k = 0; k < 256; ++k) {
    const unsigned v = (0xEE + k) & 0xFF;
    if (!excluded(v) && count[v] < count[best]) best = v;
  }
  unwritten = uint8_t(best);
}

void silence_stdout() {
  std::fflush(stdout);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

Chunker::Chunker(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t count = data[0] < size - 1 ? data[0] : size - 1;
  codes_ = Bytes(data + 1, count);
  stream_ = Bytes(data + 1 + count, size - 1 - count);
}

Chunker::Step Chunker::next(size_t remaining, size_t& length, bool with_actions) {
  length = remaining;
  if (codes_.empty()) return Step::kChunk;
  const uint8_t code = codes_[at_++ % codes_.size()];
  const bool after_action = after_action_;
  after_action_ = false;
  if (code >= 253) {
    // Never two actions in a row, so that the stream is always consumed.
    if (!with_actions || after_action) return Step::kChunk;
    if (code == 253 && fillers_ == kMaxFillers) return Step::kChunk;
    after_action_ = true;
    if (code == 253) ++fillers_;
    return code == 253 ? Step::kFiller : code == 254 ? Step::kQuit : Step::kReset;
  }
  if (code == 0) return Step::kChunk;
  const size_t wanted = code < 200 ? code : size_t(code - 199) * 256;
  if (wanted < remaining) length = wanted;
  return Step::kChunk;
}

uint32_t le32_at(Bytes bytes, size_t offset) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    if (offset + i < bytes.size()) v |= uint32_t(bytes[offset + i]) << (8 * i);
  return v;
}

void load_fuzz_table() {
  pyInitUISTraceDB(4);
  const char text[] = "id %u of %s %.*s %*s";
  pyAddUISTraceDBItem(kFuzzTableIds[0], text, sizeof text);
  pyAddUISTraceDBItem(kFuzzTableIds[1], "", 1);
  pyAddUISTraceDBItem(kFuzzTableIds[2], "%", 1);  // no NUL among the bytes kept
}

portlog_table* fuzz_table() {
  static portlog_table* table = [] {
    const portlog_trace_entry entries[] = {
        {kFuzzTableIds[0], 21, "id %u of %s %.*s %*s"},
        {kFuzzTableIds[1], 0, ""},
        {kFuzzTableIds[2], 1, "%"},
    };
    portlog_table* t = nullptr;
    if (portlog_table_create(entries, 3, &t, nullptr) != PORTLOG_OK) std::abort();
    return t;
  }();
  return table;
}

}  // namespace portlog::fuzz
