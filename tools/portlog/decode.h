// portlog decode: drives a decoder over a capture and writes its entries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"

namespace portlog::cli {

enum class Format { kText, kJsonl };

// Receives the decoded entries: writes each as a text line or a JSON object,
// and counts them for the summary.
class EntrySink {
 public:
  EntrySink(FILE* out, Format format) : out_(out), format_(format) {}
  // Collects the lines in a string instead.
  EntrySink(std::string* collect, Format format) : collect_(collect), format_(format) {}

  // `text` is the entry's text line; `json` its fields after "kind".
  void entry(std::string_view kind, const std::string& text, const JsonLine& json);
  // A rejected frame or packet; `json` starts with its "result".
  void reject(int32_t code, const std::string& text, const JsonLine& json);

  // "decoded N bytes: E entries (KIND n, ...), R rejects (CODE xn, ...)",
  // kinds in alphabetical order, codes in ascending order.
  std::string summary(uint64_t bytes) const;

 private:
  void write(std::string line);

  FILE* out_ = nullptr;
  std::string* collect_ = nullptr;
  Format format_;
  std::map<std::string, uint64_t, std::less<>> kinds_;
  std::map<int32_t, uint64_t> rejects_;
};

// One protocol's decoder, driven the way the library's contract says.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Hands over one chunk and runs the call-again loop until nothing more
  // can be decoded from what is buffered.
  virtual void feed(const uint8_t* data, uint32_t count, EntrySink& sink) = 0;
};

struct DecoderOptions {
  // False: raw records show 0 seconds and 0 microseconds instead of the
  // time the library stamped them with, so that output can be compared.
  bool stamps = true;
};

// "common", "soc", "host", "diag"; null for an unknown name.
std::unique_ptr<StreamDecoder> make_decoder(const std::string& protocol,
                                            const DecoderOptions& options = {});

int decode_command(const std::vector<std::string>& args);

}  // namespace portlog::cli
