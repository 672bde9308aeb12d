#include "decode.h"

#include <cerrno>
#include <cstring>

#include "args.h"
#include "platform.h"
#include "portlog.h"
#include "progress.h"
#include "trace_db.h"

namespace portlog::cli {

void EntrySink::write(std::string line) {
  line += '\n';
  if (collect_ != nullptr)
    *collect_ += line;
  else
    std::fwrite(line.data(), 1, line.size(), out_);
}

void EntrySink::entry(std::string_view kind, const std::string& text, const JsonLine& json) {
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) it = kinds_.emplace(std::string(kind), 0).first;
  ++it->second;
  if (format_ == Format::kText) {
    write(text);
  } else {
    write("{\"kind\":" + json_string(kind) + (json.body().empty() ? "" : ",") + json.body() + "}");
  }
}

void EntrySink::reject(int32_t code, const std::string& text, const JsonLine& json) {
  ++rejects_[code];
  if (format_ == Format::kText)
    write(text);
  else
    write("{\"kind\":\"reject\"," + json.body() + "}");
}

std::string EntrySink::summary(uint64_t bytes) const {
  // "N WHAT (KEY n, ...)"
  auto counted = [](const auto& counts, const char* what, const char* sep, auto name) {
    uint64_t total = 0;
    std::string items;
    for (const auto& [key, n] : counts) {
      items += (items.empty() ? "" : ", ") + name(key) + sep + std::to_string(n);
      total += n;
    }
    return std::to_string(total) + " " + what + (items.empty() ? "" : " (" + items + ")");
  };
  return "decoded " + std::to_string(bytes) +
         " bytes: " + counted(kinds_, "entries", " ", [](const std::string& k) { return k; }) +
         ", " + counted(rejects_, "rejects", " x", [](int32_t c) { return std::to_string(c); });
}

namespace {

// The largest chunk: one read, and what the library buffers at once.
constexpr uint64_t kMaxChunk = 64u << 20;

struct DecodeOptions {
  std::string protocol;
  std::string trace_db;
  std::string diagnostics;
  std::string input = "-";
  Format format = Format::kText;
  uint32_t chunk = 65536;
  DecoderOptions decoder;
};

bool parse_decode(const std::vector<std::string>& args, DecodeOptions& o, std::string& error) {
  bool have_input = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return error = a + " needs a value", false;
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
      uint64_t n;
      if (!parse_number(v, kMaxChunk, n) || n == 0)
        return error = "--chunk takes a number of bytes from 1 to " + std::to_string(kMaxChunk),
               false;
      o.chunk = uint32_t(n);
    } else if (a == "--no-stamps") {
      o.decoder.stamps = false;
    } else if (a.size() > 1 && a[0] == '-') {
      return error = "unknown option " + a + " for decode", false;
    } else if (!have_input) {
      o.input = a;
      have_input = true;
    } else {
      return error = "decode takes one input file", false;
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
  std::unique_ptr<StreamDecoder> decoder = make_decoder(o.protocol, o.decoder);
  if (!decoder)
    return usage_error("unknown protocol " + o.protocol + " (common, soc, host or diag)");
  const bool traced = o.protocol == "host" || o.protocol == "diag";
  if (!o.trace_db.empty() && !traced)
    return usage_error("--trace-db is for the host and diag protocols");

  // The whole catalogue is read and checked before the library sees any of it.
  std::vector<TraceText> catalogue;
  if (!o.trace_db.empty() && !read_trace_db(o.trace_db, catalogue, error)) return failure(error);

  const bool from_stdin = o.input == "-";
  FILE* in = from_stdin ? stdin : std::fopen(o.input.c_str(), "rb");
  if (in == nullptr) return failure("cannot read " + o.input + ": " + std::strerror(errno));
  uint64_t size = 0;
  const bool bar = is_terminal(stderr) && regular_file_size(in, size) && size >= kProgressMinimum;
  Progress progress(stderr, size);

  // The library prints its diagnostic lines on standard output: for the
  // duration, standard output goes to standard error (or the diagnostics
  // file), and the entries to a saved copy of the real standard output.
  LibraryOutput library_output;
  if (!library_output.redirect(o.diagnostics, error)) {
    if (!from_stdin) std::fclose(in);
    return failure(error);
  }
  if (!o.trace_db.empty()) load_trace_db(catalogue);
  pyCommonlogInit();

  EntrySink sink(library_output.entries(), o.format);
  std::vector<uint8_t> chunk(o.chunk);
  uint64_t total = 0;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    total += n;
    decoder->feed(chunk.data(), uint32_t(n), sink);
    if (bar) {
      std::fflush(stdout);  // the library's lines before the bar
      progress.update(total);
    }
  }
  const bool read_error = std::ferror(in) != 0;
  if (!from_stdin) std::fclose(in);
  pQuit();
  if (bar) {
    std::fflush(stdout);
    progress.finish();
  }
  const bool written = library_output.restore();

  std::fprintf(stderr, "%s\n", sink.summary(total).c_str());
  if (read_error) return failure("error while reading " + o.input);
  if (!written) return failure("cannot write the decoded entries");
  return 0;
}

}  // namespace portlog::cli
