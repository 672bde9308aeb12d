#include "decode.h"

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace portlog::cli {

void EntrySink::entry(const std::string& kind, const std::string& text, const JsonLine& json) {
  ++kinds_[kind];
  if (format_ == Format::kText) {
    std::fprintf(out_, "%s\n", text.c_str());
  } else {
    std::fprintf(out_, "{\"kind\":%s%s%s}\n", json_string(kind).c_str(),
                 json.body().empty() ? "" : ",", json.body().c_str());
  }
}

void EntrySink::reject(int32_t code, const std::string& text, JsonLine json) {
  ++rejects_[code];
  if (format_ == Format::kText) {
    std::fprintf(out_, "! rejected %d %s\n", int(code), text.c_str());
  } else {
    std::fprintf(out_, "{\"kind\":\"reject\",%s}\n", json.body().c_str());
  }
}

void EntrySink::summary(FILE* to, uint64_t bytes) const {
  std::fprintf(to, "%llu bytes read;", static_cast<unsigned long long>(bytes));
  if (kinds_.empty()) std::fprintf(to, " no entries");
  for (const auto& [kind, n] : kinds_)
    std::fprintf(to, " %s %llu", kind.c_str(), static_cast<unsigned long long>(n));
  if (!rejects_.empty()) {
    std::fprintf(to, "; rejected:");
    for (const auto& [code, n] : rejects_)
      std::fprintf(to, " %d x%llu", int(code), static_cast<unsigned long long>(n));
  }
  std::fprintf(to, "\n");
}

namespace {

struct DecodeOptions {
  std::string protocol;
  std::string trace_db;
  std::string diagnostics;
  std::string input = "-";
  Format format = Format::kText;
  uint32_t chunk = 65536;
};

bool parse_decode(const std::vector<std::string>& args, DecodeOptions& o, std::string& error) {
  bool have_input = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    std::string v;
    if (a == "--protocol") {
      if (!value(o.protocol)) return false;
    } else if (a == "--trace-db") {
      if (!value(o.trace_db)) return false;
    } else if (a == "--diagnostics") {
      if (!value(o.diagnostics)) return false;
    } else if (a == "--format") {
      if (!value(v)) return false;
      if (v == "text")
        o.format = Format::kText;
      else if (v == "jsonl")
        o.format = Format::kJsonl;
      else
        return error = "--format takes text or jsonl", false;
    } else if (a == "--chunk") {
      if (!value(v)) return false;
      char* end = nullptr;
      const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n == 0 || n > (1u << 30))
        return error = "--chunk takes a number of bytes from 1 to 1073741824", false;
      o.chunk = uint32_t(n);
    } else if (a.size() > 1 && a[0] == '-') {
      return error = "unknown option " + a, false;
    } else if (!have_input) {
      o.input = a;
      have_input = true;
    } else {
      return error = "more than one input file", false;
    }
  }
  if (o.protocol.empty()) return error = "decode needs --protocol common|soc|host|diag", false;
  return true;
}

}  // namespace

int decode_command(const std::vector<std::string>& args) {
  DecodeOptions o;
  std::string error;
  if (!parse_decode(args, o, error)) return usage_error(error);
  std::unique_ptr<StreamDecoder> decoder = make_decoder(o.protocol);
  if (!decoder)
    return usage_error("unknown protocol " + o.protocol + " (common, soc, host or diag)");

  FILE* in = o.input == "-" ? stdin_binary() : std::fopen(o.input.c_str(), "rb");
  if (in == nullptr) return failure("cannot read " + o.input + ": " + std::strerror(errno));

  // The library prints its diagnostic lines on standard output: for the
  // duration, standard output goes to standard error (or the diagnostics
  // file), and the entries to a saved copy of the real standard output.
  LibraryOutput library_output;
  if (!library_output.redirect(o.diagnostics, error)) return failure(error);
  FILE* out = library_output.entries();

  EntrySink sink(out, o.format);
  std::vector<uint8_t> chunk(o.chunk);
  uint64_t total = 0;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    total += n;
    decoder->feed(chunk.data(), uint32_t(n), sink);
  }
  const bool read_error = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  library_output.restore();

  sink.summary(stderr, total);
  if (read_error) return failure("error while reading " + o.input);
  return 0;
}

}  // namespace portlog::cli
