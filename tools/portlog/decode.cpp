#include "decode.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <regex>

#include "args.h"
#include "files.h"
#include "input_decoder.h"
#include "inputs.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "records.h"
#include "trace_db.h"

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
    "  Exit status: 0 done; 2 an error; 3 an input that was not empty decoded no entry;\n"
    "  130 interrupted.\n";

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

// --input PROTOCOL:SOURCE, each given.
bool parse_named_inputs(const Options& o, Settings& s, std::string& error) {
  if (o.has("--protocol") || o.has("--serial") || o.has("--tcp") || !o.operands.empty())
    return fail(error,
                "--input names each input with its protocol: give no --protocol, "
                "--serial, --tcp or FILE with it");
  for (const std::string& value : o.values("--input")) {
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
  return true;
}

// --protocol with --serial, --tcp, FILE or standard input.
bool parse_single_input(const Options& o, Settings& s, std::string& error) {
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
  return true;
}

// The options about the inputs and the files written beside the output.
bool parse_files(const Options& o, Settings& s, std::string& error) {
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
  return true;
}

// Which entries are shown: --level, --tag, --grep, --quiet.
bool parse_filter(const Options& o, Filter& f, std::string& error) {
  if (o.has("--level")) {
    static const char kLevels[] = "NEWIDV";
    const std::string level = o.value("--level");
    const char* at = level.size() == 1 ? std::strchr(kLevels, level[0]) : nullptr;
    if (at == nullptr || *at == '\0') return fail(error, "--level takes one of N E W I D V");
    f.level = int(at - kLevels);
  }
  f.tags = o.values("--tag");
  if (o.has("--grep")) {
    try {
      f.grep = std::make_shared<const std::regex>(o.value("--grep"));
    } catch (const std::regex_error&) {
      return fail(error, "--grep: " + o.value("--grep") + " is not a regular expression");
    }
  }
  f.quiet = o.has("--quiet");
  return true;
}

// The largest read: --chunk.
bool parse_chunk(const Options& o, uint32_t& chunk, std::string& error) {
  uint64_t n;
  if (!o.has("--chunk")) return true;
  if (!parse_number(o.value("--chunk"), kMaxChunk, n) || n == 0)
    return fail(error, "--chunk takes a number of bytes from 1 to " + std::to_string(kMaxChunk));
  chunk = uint32_t(n);
  return true;
}

// How the records are shown: --format, --no-stamps, --timestamps, --color
// and the filters (and the reads' size, --chunk).
bool parse_view(const Options& o, Settings& s, std::string& error) {
  View& v = s.view;
  const std::string format = o.value("--format", "text");
  if (format == "text")
    v.format = Format::kText;
  else if (format == "jsonl")
    v.format = Format::kJsonl;
  else
    return fail(error, "--format takes text or jsonl");
  if (!parse_chunk(o, s.chunk, error)) return false;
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
  if (!parse_filter(o, v.filter, error)) return false;
  s.color = o.value("--color", "auto");
  if (s.color != "auto" && s.color != "always" && s.color != "never")
    return fail(error, "--color takes auto, always or never");
  return true;
}

bool parse_decode(const Options& o, Settings& s, std::string& error) {
  const bool named = o.has("--input");
  return (named ? parse_named_inputs(o, s, error) : parse_single_input(o, s, error)) &&
         parse_files(o, s, error) && parse_view(o, s, error);
}

// Usage errors of files that would overwrite an input, the catalogue or each
// other.
bool check_writes(const Settings& s, std::string& error) {
  struct Named {
    const char* what;
    std::string path;
  };
  std::vector<Named> outputs;
  if (!s.diagnostics.empty()) outputs.push_back({"--diagnostics", s.diagnostics});
  if (!s.save_raw.empty()) outputs.push_back({"--save-raw", s.save_raw});
  for (const Named& out : outputs) {
    FileId id;
    const bool exists = path_id(out.path, id);
    for (const Input& in : s.inputs)
      if (exists && in.open.identified && in.open.id == id)
        return fail(error, std::string(out.what) + " names the input " + in.name);
    FileId catalogue;
    if (exists && !s.trace_db.empty() && path_id(s.trace_db, catalogue) && catalogue == id)
      return fail(error, std::string(out.what) + " names the catalogue " + s.trace_db);
  }
  if (outputs.size() == 2) {
    FileId a, b;
    const bool both = path_id(outputs[0].path, a) && path_id(outputs[1].path, b);
    if (outputs[0].path == outputs[1].path || (both && a == b))
      return fail(error, "--diagnostics and --save-raw name the same file");
  }
  return true;
}

// The run: inputs decoded as their bytes arrive, output written as it comes.
class Run {
 public:
  Run(Settings& s, OutputFile* diagnostics, OutputFile* save_raw)
      : s_(s), diagnostics_file_(diagnostics), save_raw_(save_raw) {}

  int go() {
    begin();
    auto mailbox = std::make_shared<Mailbox>();
    for (size_t i = 0; i < s_.inputs.size(); ++i) {
      Input& in = s_.inputs[i];
      start_reader(i, std::move(in.open.source), s_.chunk, s_.follow && in.open.regular, mailbox);
    }
    size_t open = s_.inputs.size();
    while (open > 0 && g_interrupted == 0) {
      Arrival a;
      if (!mailbox->take(a, kPollMs)) continue;
      open -= take(a) ? 1 : 0;
    }
    const bool interrupted = g_interrupted != 0;
    if (interrupted) end_inputs();
    write_out();
    write_diagnostics();
    if (bar_) bar_->hide();
    const bool empty_handed = report();
    if (interrupted) return 130;
    if (read_failed_) return 2;
    return empty_handed ? 3 : 0;
  }

 private:
  // Whether output is written after each read, and the bar.
  void begin() {
    stdout_terminal_ = is_terminal(1);
    bool all_regular = true;
    for (const Input& in : s_.inputs) all_regular = all_regular && in.open.regular;
    live_ = !all_regular || s_.follow || stdout_terminal_;
    if (s_.inputs.size() == 1 && s_.inputs[0].open.regular && !s_.follow && is_terminal(2) &&
        s_.inputs[0].open.size >= kProgressMinimum)
      bar_ = std::make_unique<Progress>(stderr, s_.inputs[0].open.size);
  }

  // Decodes one arrival and writes what is due; true when its input ended.
  bool take(const Arrival& a) {
    Input& in = s_.inputs[a.input];
    read_ += a.bytes.size();
    if (save_raw_ != nullptr && !a.bytes.empty()) {
      std::string error;
      if (!save_raw_->write(a.bytes.data(), a.bytes.size(), error)) stop_with(error);
    }
    in.decoder->feed(a.bytes.data(), a.bytes.size(), a.end, a.time_us, out_, diag_);
    if (a.end) {
      in.ended = true;
      if (!a.error.empty()) {
        read_failed_ = true;
        write_out();
        message("portlog: error while reading " + in.name + ": " + a.error + "\n");
      }
    }
    if (bar_) bar_->update(read_);
    if (live_ || out_.size() >= kFlushAt) write_out();
    if (live_ || diag_.size() >= kFlushAt || diagnostics_file_ == nullptr) write_diagnostics();
    return a.end;
  }

  // Interrupted: the bar's line ended, and what is pending decoded as each
  // input's end.
  void end_inputs() {
    if (bar_) bar_->end_line();
    for (Input& in : s_.inputs)
      if (!in.ended) in.decoder->feed(nullptr, 0, true, now_us(), out_, diag_);
  }

  // The summary of each input; true when one that was not empty decoded no
  // entry.
  bool report() {
    bool empty_handed = false;
    std::string text;
    for (const Input& in : s_.inputs) {
      const portlog_ledger l = in.decoder->ledger();
      const std::string prefix = s_.inputs.size() > 1 ? "[" + in.name + "] " : "";
      text += prefix + summary(l) + "\n";
      if (l.fed > 0 && entries_of(l) == 0) {
        text += prefix +
                "warning: no entry decoded \xE2\x80\x94 wrong --protocol, or a catalogue "
                "missing?\n";
        empty_handed = true;
      }
    }
    message(text);
    return empty_handed;
  }

  [[noreturn]] void stop_with(const std::string& error) {
    message("portlog: " + error + "\n");
    throw Stop{2};
  }

  // Writes `text` to standard error with the bar hidden.
  void message(const std::string& text) {
    if (bar_) bar_->hide();
    if (!write_all(2, text.data(), text.size()) && is_broken_pipe(errno)) throw ClosedPipe{};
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
    if (bar_) bar_->hide();  // the file may be the terminal too
    if (diagnostics_file_ != nullptr) {
      std::string error;
      if (!diagnostics_file_->write(diag_.data(), diag_.size(), error)) stop_with(error);
    } else if (s_.view.format == Format::kText) {
      if (!write_all(2, diag_.data(), diag_.size())) {
        if (is_broken_pipe(errno)) throw ClosedPipe{};
        stop_with(std::string("cannot write standard error: ") + std::strerror(errno));
      }
    }
    diag_.clear();
  }

  Settings& s_;
  OutputFile* diagnostics_file_;
  OutputFile* save_raw_;
  std::unique_ptr<Progress> bar_;
  bool live_ = false, stdout_terminal_ = false, read_failed_ = false;
  uint64_t read_ = 0;
  std::string out_, diag_;
};

// The trace table of the catalogue, read and checked whole before the library
// sees any of it; null without a catalogue.
bool load_table(const std::string& path, portlog_table*& table, std::string& error) {
  table = nullptr;
  if (path.empty()) return true;
  table = read_trace_db(path, error);
  return table != nullptr;
}

// Opens every input and checks the files to be written against them.
// Returns 0, or the exit status of a failure already reported.
int open_inputs(Settings& s) {
  std::string error;
  for (Input& in : s.inputs) {
    const bool path = in.spec.kind == InputSpec::kFile || in.spec.kind == InputSpec::kSerial;
    if (!open_input(in.spec, path ? in.spec.path : in.name, in.open, error)) return failure(error);
  }
  if (!check_writes(s, error)) return usage_error(error);
  return 0;
}

// Runs the decoding with its files open; they are complete only when the run
// ended without an error.
int run(Settings& s, const portlog_table* table) {
  for (Input& in : s.inputs) {
    View view = s.view;
    if (s.inputs.size() > 1) view.name = in.name;
    in.decoder = std::make_unique<InputDecoder>(in.protocol, table, std::move(view));
  }
  std::string error;
  OutputFile diagnostics, save_raw;
  if (!s.diagnostics.empty() && !diagnostics.open(s.diagnostics, error)) return failure(error);
  if (!s.save_raw.empty() && !save_raw.open(s.save_raw, error)) return failure(error);

  g_interrupted = 0;
  std::signal(SIGINT, on_interrupt);
  int status;
  try {
    status = Run(s, diagnostics.is_open() ? &diagnostics : nullptr,
                 save_raw.is_open() ? &save_raw : nullptr)
                 .go();
  } catch (const ClosedPipe&) {
    status = 0;
  } catch (const Stop& stop) {
    return stop.status;  // the files are discarded
  }
  for (OutputFile* f : {&diagnostics, &save_raw})
    if (f->is_open() && !f->finish(error)) return failure(error);
  return status;
}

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

  portlog_table* table = nullptr;
  if (!load_table(s.trace_db, table, error)) return failure(error);
  struct TableRelease {
    portlog_table* t;
    ~TableRelease() { portlog_table_release(t); }
  } release{table};
  const int failed = open_inputs(s);
  return failed != 0 ? failed : run(s, table);
}

}  // namespace portlog::cli
