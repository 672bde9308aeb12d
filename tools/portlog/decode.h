// portlog decode: drives a decoder over a capture and writes its entries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "output.h"

namespace portlog::cli {

enum class Format { kText, kJsonl };

// Receives the decoded entries: writes each as a text line or a JSON object,
// and counts them for the summary.
class EntrySink {
 public:
  EntrySink(FILE* out, Format format) : out_(out), format_(format) {}

  // `text` is the human-readable line; `json` the entry's fields.
  void entry(const std::string& kind, const std::string& text, const JsonLine& json);
  void reject(int32_t code, const std::string& text, JsonLine json);

  void summary(FILE* to, uint64_t bytes) const;

 private:
  FILE* out_;
  Format format_;
  std::map<std::string, uint64_t> kinds_;
  std::map<int32_t, uint64_t> rejects_;
};

// One protocol's decoder, driven the way the library's contract says.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Hands over one chunk and runs the call-again loop.
  virtual void feed(const uint8_t* data, uint32_t count, EntrySink& sink) = 0;
};

// "common", "soc", "host", "diag"; null for an unknown name.
std::unique_ptr<StreamDecoder> make_decoder(const std::string& protocol);

int decode_command(const std::vector<std::string>& args);

}  // namespace portlog::cli
