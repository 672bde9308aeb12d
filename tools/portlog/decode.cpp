#include "decode.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "args.h"
#include "files.h"
#include "inputs.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "trace_db.h"
#include "warnings.h"

namespace portlog::cli {

const char kDecodeUsage[] =
    "  portlog decode --protocol common|soc|host|diag [--serial DEVICE[:BAUD] | --tcp HOST:PORT\n"
    "                 | FILE | -] [--follow] [OPTIONS]\n"
    "  portlog decode --input PROTOCOL:SOURCE [--input PROTOCOL:SOURCE ...] [OPTIONS]\n"
    "    SOURCE: FILE, -, DEVICE[:BAUD] (a serial port) or tcp:HOST:PORT\n"
    "    --trace-db FILE       trace catalogue (host and diag)\n"
    "    --format text|jsonl   output format (default text)\n"
    "    --diagnostics FILE    diagnostic lines to FILE instead of standard error\n"
    "    --save-raw FILE       every byte received, to FILE\n"
    "    --timestamps[=relative]  receive time on each line (UTC, or seconds since the start)\n"
    "    --level N|E|W|I|D|V   entries at or above this level only\n"
    "    --tag NAME            entries of this source only (repeatable)\n"
    "    --grep REGEX          entries whose text matches only\n"
    "    --quiet               rejects and diagnostics counted but not shown\n"
    "    --color auto|always|never  colour by level (auto: on a terminal)\n"
    "    --chunk BYTES         largest read (default 65536)\n"
    "    --no-stamps           raw records show 0.000000 instead of their time\n"
    "  Exit status: 0 done; 2 an error; 3 an input that was not empty decoded no entry, or of\n"
    "  64 KiB or more decoded under 1% of its bytes; 130 interrupted. After a read error, or a\n"
    "  --save-raw, --diagnostics or standard error that cannot be written, the run goes on and\n"
    "  ends with 2.\n";

namespace {

// The largest read, and what the library takes in one call.
constexpr uint64_t kMaxChunk = 64u << 20;
// Output is written in pieces of about this size unless it is live.
constexpr size_t kFlushAt = 1u << 20;
constexpr uint32_t kPollMs = 50;

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
  g_interrupted = 1;
}

// Thrown when standard output's reader has gone: the run ends quietly.
struct ClosedPipe {};
// Thrown once an error is reported: the run ends with the status.
struct Stop {
  int status;
};

struct Input {
  std::string name;  // as given
  uint32_t protocol = 0;
  InputSpec spec;
  OpenInput open;
  std::unique_ptr<InputDecoder> decoder;
  bool ended = false;
};

struct Settings {
  std::vector<Input> inputs;
  std::string trace_db, diagnostics, save_raw;
  uint32_t chunk = 65536;
  bool follow = false;
  std::string color = "auto";
  View view;
};

bool fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

bool parse_decode(const Options& o, Settings& s, std::string& error) {
  const std::vector<std::string> named = o.values("--input");
  if (!named.empty()) {
    if (o.has("--protocol") || o.has("--serial") || o.has("--tcp") || !o.operands.empty())
      return fail(error,
                  "--input names each input with its protocol: give no --protocol, "
                  "--serial, --tcp or FILE with it");
    for (const std::string& value : named) {
      Input in;
      in.name = value;
      const size_t colon = value.find(':');
      in.protocol = protocol_of(value.substr(0, colon));
      if (colon == std::string::npos || in.protocol == 0)
        return fail(error,
                    "--input takes PROTOCOL:SOURCE with PROTOCOL common, soc, host or "
                    "diag, not " +
                        value);
      if (!parse_source(value.substr(colon + 1), in.spec, error)) return false;
      s.inputs.push_back(std::move(in));
    }
  } else {
    if (!o.has("--protocol")) return fail(error, "decode needs --protocol common|soc|host|diag");
    Input in;
    const std::string protocol = o.value("--protocol");
    in.protocol = protocol_of(protocol);
    if (in.protocol == 0)
      return fail(error, "unknown protocol " + protocol + " (common, soc, host or diag)");
    const size_t sources = o.has("--serial") + o.has("--tcp") + o.operands.size();
    if (sources > 1) return fail(error, "decode takes one input (or --input for several)");
    if (o.has("--serial")) {
      in.name = o.value("--serial");
      if (!parse_serial(in.name, in.spec, error)) return false;
    } else if (o.has("--tcp")) {
      in.name = "tcp:" + o.value("--tcp");
      if (!parse_tcp(o.value("--tcp"), in.spec, error)) return false;
    } else {
      in.name = o.operands.empty() ? "-" : o.operands[0];
      if (in.name == "-")
        in.spec.kind = InputSpec::kStandardInput;
      else
        in.spec.path = in.name;  // a file, whatever its name
    }
    s.inputs.push_back(std::move(in));
  }

  s.trace_db = o.value("--trace-db");
  s.diagnostics = o.value("--diagnostics");
  s.save_raw = o.value("--save-raw");
  s.follow = o.has("--follow");
  bool traced = false, files = false;
  for (const Input& in : s.inputs) {
    traced |= in.protocol == PORTLOG_PROTOCOL_HOST || in.protocol == PORTLOG_PROTOCOL_DIAG;
    files |= in.spec.kind == InputSpec::kFile;
  }
  if (o.has("--trace-db") && !traced)
    return fail(error, "--trace-db is for the host and diag protocols");
  if (s.follow && !files) return fail(error, "--follow is for a file that grows");
  if (o.has("--save-raw") && s.inputs.size() > 1)
    return fail(error, "--save-raw keeps the bytes of one input; give one input");
  if (o.has("--diagnostics") && s.diagnostics.empty())
    return fail(error, "--diagnostics needs a file name");
  if (o.has("--save-raw") && s.save_raw.empty()) return fail(error, "--save-raw needs a file name");

  View& v = s.view;
  const std::string format = o.value("--format", "text");
  if (format == "text")
    v.format = Format::kText;
  else if (format == "jsonl")
    v.format = Format::kJsonl;
  else
    return fail(error, "--format takes text or jsonl");
  if (o.has("--chunk")) {
    uint64_t n;
    if (!parse_number(o.value("--chunk"), kMaxChunk, n) || n == 0)
      return fail(error, "--chunk takes a number of bytes from 1 to " + std::to_string(kMaxChunk));
    s.chunk = uint32_t(n);
  }
  v.stamps = !o.has("--no-stamps");
  if (o.has("--timestamps")) {
    const std::string t = o.value("--timestamps");
    if (t.empty())
      v.clock = Clock::kUtc;
    else if (t == "relative")
      v.clock = Clock::kRelative;
    else
      return fail(error, "--timestamps takes no value, or =relative");
  }
  if (o.has("--level")) {
    static const char kLevels[] = "NEWIDV";
    const std::string level = o.value("--level");
    const char* at = level.size() == 1 ? std::strchr(kLevels, level[0]) : nullptr;
    if (at == nullptr || *at == '\0') return fail(error, "--level takes one of N E W I D V");
    v.filter.level = int(at - kLevels);
  }
  v.filter.tags = o.values("--tag");
  if (o.has("--grep")) {
    try {
      v.filter.grep = std::make_shared<const std::regex>(o.value("--grep"));
    } catch (const std::regex_error&) {
      return fail(error, "--grep: " + o.value("--grep") + " is not a regular expression");
    }
  }
  v.filter.quiet = o.has("--quiet");
  s.color = o.value("--color", "auto");
  if (s.color != "auto" && s.color != "always" && s.color != "never")
    return fail(error, "--color takes auto, always or never");
  return true;
}

// Usage errors of files that would overwrite an input, the catalogue or each
// other.
bool check_writes(const Settings& s, std::string& error) {
  std::vector<FileUse> outputs, reads;
  if (!s.diagnostics.empty()) outputs.push_back(named_file("--diagnostics", s.diagnostics));
  if (!s.save_raw.empty()) outputs.push_back(named_file("--save-raw", s.save_raw));
  outputs.push_back(standard_output());
  for (const Input& in : s.inputs)
    reads.push_back({"the input " + in.name, "", in.open.id, in.open.identified});
  if (!s.trace_db.empty()) reads.push_back(named_file("the catalogue " + s.trace_db, s.trace_db));
  return check_outputs(outputs, reads, error);
}

// The run: inputs decoded as their bytes arrive, output written as it comes.
class Run {
 public:
  explicit Run(Settings& s) : s_(s) {}

  int go(LiveFile* diagnostics, LiveFile* save_raw) {
    diagnostics_file_ = diagnostics;
    save_raw_ = save_raw;
    stdout_terminal_ = is_terminal(1);
    const bool all_regular = [&] {
      for (const Input& in : s_.inputs)
        if (!in.open.regular) return false;
      return true;
    }();
    live_ = !all_regular || s_.follow || stdout_terminal_;
    if (s_.inputs.size() == 1 && s_.inputs[0].open.regular && !s_.follow && is_terminal(2) &&
        s_.inputs[0].open.size >= kProgressMinimum)
      bar_ = std::make_unique<Progress>(stderr, s_.inputs[0].open.size);

    auto mailbox = std::make_shared<Mailbox>();
    for (size_t i = 0; i < s_.inputs.size(); ++i) {
      Input& in = s_.inputs[i];
      start_reader(i, std::move(in.open.source), s_.chunk, s_.follow && in.open.regular, mailbox);
    }
    size_t open = s_.inputs.size();
    uint64_t read = 0;
    bool read_failed = false;
    while (open > 0 && g_interrupted == 0) {
      for (LiveFile* f : {diagnostics_file_, save_raw_})
        if (f != nullptr) f->flush_if_due();
      Arrival a;
      if (!mailbox->take(a, kPollMs)) continue;
      Input& in = s_.inputs[a.input];
      read += a.bytes.size();
      if (save_raw_ != nullptr) save_raw_->write(a.bytes.data(), a.bytes.size());
      in.decoder->feed(a.bytes.data(), a.bytes.size(), a.end, a.time_us, out_, diag_);
      if (a.end) {
        in.ended = true;
        --open;
        if (!a.error.empty()) {
          read_failed = true;
          write_out();
          message("portlog: error while reading " + in.name + ": " + a.error + "\n");
        }
      }
      if (bar_) bar_->update(read);
      if (live_ || out_.size() >= kFlushAt) write_out();
      write_diagnostics();  // (a file keeps them until they are due)
    }
    const bool interrupted = g_interrupted != 0;
    if (interrupted) {
      if (bar_) bar_->end_line();
      for (Input& in : s_.inputs)
        if (!in.ended) in.decoder->feed(nullptr, 0, true, now_us(), out_, diag_);
    }
    write_out();
    write_diagnostics();
    bool files_failed = false;
    for (LiveFile* f : {diagnostics_file_, save_raw_})
      if (f != nullptr && !f->close()) files_failed = true;
    if (bar_) bar_->hide();

    bool empty_handed = false;
    std::string report;
    for (const Input& in : s_.inputs) {
      const portlog_ledger l = in.decoder->ledger();
      const std::string prefix = s_.inputs.size() > 1 ? "[" + in.name + "] " : "";
      report += prefix + summary(l) + "\n";
      const std::string warning = input_warning(l, in.protocol);
      if (!warning.empty()) report += prefix + warning + "\n";
      empty_handed |= !warning.empty();
    }
    message(report);
    if (interrupted) return 130;
    if (read_failed || files_failed || stderr_failed_) return 2;
    return empty_handed ? 3 : 0;
  }

  // A live file's warning.
  void warn(const std::string& text) { message("portlog: " + text + "\n"); }

 private:
  [[noreturn]] void stop_with(const std::string& error) {
    message("portlog: " + error + "\n");
    throw Stop{2};
  }

  // Writes `text` to standard error with the bar hidden. What cannot be
  // written there fails the run, which goes on for its other outputs.
  void message(const std::string& text) {
    if (bar_) bar_->hide();
    if (!stderr_failed_ && !write_all(2, text.data(), text.size())) stderr_failed_ = true;
  }

  void write_out() {
    if (out_.empty()) return;
    if (bar_ && stdout_terminal_) bar_->hide();
    if (!write_all(1, out_.data(), out_.size())) {
      if (is_broken_pipe(errno)) throw ClosedPipe{};
      stop_with(std::string("cannot write standard output: ") + std::strerror(errno));
    }
    out_.clear();
  }

  void write_diagnostics() {
    if (diag_.empty()) return;
    if (diagnostics_file_ != nullptr)
      diagnostics_file_->write(diag_.data(), diag_.size());
    else if (s_.view.format == Format::kText)
      message(diag_);
    diag_.clear();
  }

  Settings& s_;
  LiveFile* diagnostics_file_ = nullptr;
  LiveFile* save_raw_ = nullptr;
  std::unique_ptr<Progress> bar_;
  bool live_ = false, stdout_terminal_ = false, stderr_failed_ = false;
  std::string out_, diag_;
};

}  // namespace

int decode_command(const std::vector<std::string>& args) {
  static const Option kOptions[] = {
      {"--protocol", Option::kValue},    {"--trace-db", Option::kValue},
      {"--format", Option::kValue},      {"--chunk", Option::kValue},
      {"--diagnostics", Option::kValue}, {"--no-stamps", Option::kFlag},
      {"--serial", Option::kValue},      {"--tcp", Option::kValue},
      {"--follow", Option::kFlag},       {"--save-raw", Option::kValue},
      {"--input", Option::kValue, true}, {"--timestamps", Option::kOptional},
      {"--level", Option::kValue},       {"--tag", Option::kValue, true},
      {"--grep", Option::kValue},        {"--quiet", Option::kFlag},
      {"--color", Option::kValue},
  };
  Options o;
  Settings s;
  std::string error;
  if (!parse_options("decode", args, kOptions, o, error)) return usage_error(error);
  if (o.help) return show_usage(kDecodeUsage);
  if (!parse_decode(o, s, error)) return usage_error(error);
  s.view.start_us = now_us();
  s.view.terminal = is_terminal(1);
  s.view.color = s.color == "always" || (s.color == "auto" && s.view.terminal);
  if (s.view.color) enable_colors(1);

  // The whole catalogue is read and checked before the library sees any of it.
  portlog_table* table = nullptr;
  if (!s.trace_db.empty()) {
    std::vector<TraceText> catalogue;
    if (!read_trace_db(s.trace_db, catalogue, error)) return failure(error);
    table = make_table(catalogue, error);
    if (table == nullptr) return failure(error);
  }
  struct TableRelease {
    portlog_table* t;
    ~TableRelease() { portlog_table_release(t); }
  } release{table};

  for (Input& in : s.inputs) {
    const bool path = in.spec.kind == InputSpec::kFile || in.spec.kind == InputSpec::kSerial;
    if (!open_input(in.spec, path ? in.spec.path : in.name, in.open, error)) return failure(error);
  }
  if (!check_writes(s, error)) return usage_error(error);
  for (Input& in : s.inputs) {
    View view = s.view;
    if (s.inputs.size() > 1) view.name = in.name;
    in.decoder = std::make_unique<InputDecoder>(in.protocol, table, std::move(view));
  }
  Run run(s);
  LiveFile diagnostics, save_raw;
  const LiveFile::Warn warn = [&run](const std::string& text) { run.warn(text); };
  if (!s.diagnostics.empty() && !diagnostics.open(s.diagnostics, warn, error))
    return failure(error);
  if (!s.save_raw.empty() && !save_raw.open(s.save_raw, warn, error)) return failure(error);

  g_interrupted = 0;
  std::signal(SIGINT, on_interrupt);
  try {
    return run.go(diagnostics.is_open() ? &diagnostics : nullptr,
                  save_raw.is_open() ? &save_raw : nullptr);
  } catch (const ClosedPipe&) {
    // The live files keep what they took.
    const bool kept = diagnostics.close();
    return save_raw.close() && kept ? 0 : 2;
  } catch (const Stop& stop) {
    return stop.status;
  }
}

}  // namespace portlog::cli
