// The call-again loop of each protocol's decoder, and how its entries read.
#include <cstring>

#include "decode.h"
#include "portlog.h"
#include "text_area.h"

namespace portlog::cli {
namespace {

std::string tag_text(const SourceTag& tag) {
  return std::string(reinterpret_cast<const char*>(&tag), sizeof tag);
}

class CommonDecoder : public StreamDecoder {
 public:
  void feed(const uint8_t* data, uint32_t count, EntrySink& sink) override {
    for (;;) {
      const int32_t r = pyCommonlogAnalyze(data, count, text_.arm(), lead_, &tag_, raw_.data());
      if (r == 0) return;
      data = nullptr;
      count = 0;
      if (r < 0) {
        const size_t n = r == PORTLOG_COMMON_BAD_FRAME ? 0 : size_t(-r);
        JsonLine j;
        j.number("result", r).bytes("raw", raw_.data(), n);
        sink.reject(r, "raw " + hex(raw_.data(), n), j);
        continue;
      }
      uint64_t lead;
      std::memcpy(&lead, lead_, sizeof lead);
      const std::string tag = tag_text(tag_);
      const std::string text = text_.text(r);
      char lead_hex[20];
      std::snprintf(lead_hex, sizeof lead_hex, "%016llx", static_cast<unsigned long long>(lead));
      JsonLine j;
      j.number("result", r).field("tag", tag).unsigned_number("lead", lead).field("text", text);
      sink.entry("log", tag + " " + lead_hex + " " + escape_text(text), j);
    }
  }

 private:
  TextArea text_;
  std::vector<uint8_t> raw_ = std::vector<uint8_t>(PORTLOG_COMMON_RAW_CAPACITY);
  uint8_t lead_[PORTLOG_COMMON_LEAD_SIZE] = {};
  SourceTag tag_ = {};
};

}  // namespace

std::unique_ptr<StreamDecoder> make_decoder(const std::string& protocol) {
  if (protocol == "common") return std::make_unique<CommonDecoder>();
  return nullptr;
}

}  // namespace portlog::cli
