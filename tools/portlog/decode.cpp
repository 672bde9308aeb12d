#include "decode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <thread>

#include "args.h"
#include "chrome_trace.h"
#include "files.h"
#include "input_decoder.h"
#include "inputs.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "records.h"
#include "replay.h"
#include "segments.h"
#include "trace_db.h"
#include "warnings.h"

namespace portlog::cli {

const char kDecodeUsage[] =
    "  portlog decode --protocol common|soc|host|diag [--serial DEVICE[:BAUD] | --tcp HOST:PORT\n"
    "                 | FILE | -] [--follow] [OPTIONS]\n"
    "  portlog decode --input PROTOCOL:SOURCE[,trace-db=FILE] [--input ...] [OPTIONS]\n"
    "  portlog decode CAPTURE.pcapng [OPTIONS]   (replays a capture made with --save-raw)\n"
    "    SOURCE: FILE, -, DEVICE[:BAUD] (a serial port) or tcp:HOST:PORT\n"
    "    --trace-db FILE       trace catalogue (host and diag)\n"
    "    --format text|jsonl|chrome-trace  output format (default text)\n"
    "    --diagnostics FILE    diagnostic lines to FILE instead of standard error\n"
    "    --save-raw FILE       every byte received, to FILE; FILE.pcapng: every input,\n"
    "                          with its reads, times, catalogue and link events\n"
    "    --timestamps[=relative]  receive time on each line (UTC, or seconds since the start)\n"
    "    --level N|E|W|I|D|V   entries at or above this level only\n"
    "    --tag NAME            entries of this source only (repeatable)\n"
    "    --grep REGEX          entries whose text matches only\n"
    "    --quiet               rejects and diagnostics counted but not shown\n"
    "    --verbose             diagnostics of bytes that wait for more shown too\n"
    "    --color auto|always|never  colour by level (auto: on a terminal)\n"
    "    --chunk BYTES         largest read (default 65536)\n"
    "    --jobs N              a FILE or CAPTURE decoded on N threads, output as with one\n"
    "                          (default: the number of cores)\n"
    "    --segment BYTES       what a thread of --jobs decodes at a time (default 2097152)\n"
    "    --no-stamps           raw records show 0.000000 instead of their time\n"
    "    --reconnect           a lost serial port or TCP connection is opened again\n"
    "  Exit status: 0 done; 2 an error; 3 an input that was not empty decoded no entry, or of\n"
    "  64 KiB or more decoded under 10% of its bytes; 128+N stopped by signal N (130 Ctrl-C,\n"
    "  143 SIGTERM, 129 SIGHUP). After a read error, or a --save-raw, --diagnostics or\n"
    "  standard error that cannot be written, the run goes on and ends with 2.\n";

namespace {

// The largest read, and what the library takes in one call.
constexpr uint64_t kMaxChunk = 64u << 20;
// Output is written in pieces of about this size unless it is live.
constexpr size_t kFlushAt = 1u << 20;
constexpr uint32_t kPollMs = 50;

// Thrown when standard output's reader has gone: the run ends quietly.
struct ClosedPipe {};
// Thrown once an error is reported: the run ends with the status.
struct Stop {
  int status;
};

// A catalogue, read whole and checked before the library sees any of it.
struct Catalogue {
  std::string name;  // its path, or the name a replayed capture gives it
  std::string csv;
  uint8_t sha256[32] = {};
  portlog_table* table = nullptr;
  std::vector<uint32_t> inputs;  // the inputs it serves
  Catalogue() = default;
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;
  ~Catalogue() { portlog_table_release(table); }
};

struct Input {
  std::string name;  // as given
  uint32_t protocol = 0;
  std::string trace_db;            // its own catalogue (,trace-db=FILE)
  Catalogue* catalogue = nullptr;  // the one it decodes with
  InputSpec spec;
  OpenInput open;
  std::string description;  // in a capture
  uint64_t speed = 0;       // a serial port's baud rate
  std::unique_ptr<InputDecoder> decoder;
  Segmenter* segmented = nullptr;  // decoded by --jobs: `decoder` is not used
  bool ended = false, failed = false;
  std::string open_error;  // why it could not be opened
  int64_t opened_us = 0, last_us = 0;
  uint64_t reads = 0;
};

struct Settings {
  std::vector<Input> inputs;
  std::vector<std::unique_ptr<Catalogue>> catalogues;
  std::string protocol, trace_db, diagnostics, save_raw;
  std::string capture;  // the capture replayed, when FILE is one
  FileId capture_id;
  uint32_t chunk = 65536;
  uint64_t jobs = 0;  // 0: the number of cores
  uint64_t segment = Segmenting{}.segment;
  bool chunk_given = false, follow = false, reconnect = false;
  std::string color = "auto";
  View view;
};

bool fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

bool traced(uint32_t protocol) {
  return protocol == PORTLOG_PROTOCOL_HOST || protocol == PORTLOG_PROTOCOL_DIAG;
}

// A capture file's name: FILE.pcapng, in any letter case.
bool is_pcapng_name(const std::string& path) {
  static const char kExtension[] = ".pcapng";
  const size_t n = sizeof kExtension - 1;
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = path[path.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kExtension[i]) return false;
  }
  return true;
}

// --input PROTOCOL:SOURCE[,trace-db=FILE], each given.
bool parse_named_inputs(const Options& o, Settings& s, std::string& error) {
  if (o.has("--protocol") || o.has("--serial") || o.has("--tcp") || !o.operands.empty())
    return fail(error,
                "--input names each input with its protocol: give no --protocol, "
                "--serial, --tcp or FILE with it");
  static const std::string kOwnCatalogue = ",trace-db=";
  for (const std::string& value : o.values("--input")) {
    Input in;
    std::string source = value;
    const size_t own = value.rfind(kOwnCatalogue);
    if (own != std::string::npos) {
      in.trace_db = value.substr(own + kOwnCatalogue.size());
      source = value.substr(0, own);
      if (in.trace_db.empty()) return fail(error, "--input " + value + ": trace-db= needs a file");
    }
    in.name = source;
    const size_t colon = source.find(':');
    in.protocol = protocol_of(source.substr(0, colon));
    if (colon == std::string::npos || in.protocol == 0)
      return fail(error,
                  "--input takes PROTOCOL:SOURCE with PROTOCOL common, soc, host or "
                  "diag, not " +
                      value);
    if (!in.trace_db.empty() && !traced(in.protocol))
      return fail(error, "--input " + value + ": a catalogue is for the host and diag protocols");
    if (!parse_source(source.substr(colon + 1), in.spec, error)) return false;
    s.inputs.push_back(std::move(in));
  }
  return true;
}

// --protocol with --serial, --tcp, FILE or standard input; a FILE alone may
// be a capture, which needs no protocol.
bool parse_single_input(const Options& o, Settings& s, std::string& error) {
  Input in;
  s.protocol = o.value("--protocol");
  in.protocol = protocol_of(s.protocol);
  if (o.has("--protocol") && in.protocol == 0)
    return fail(error, "unknown protocol " + s.protocol + " (common, soc, host or diag)");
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
  if (in.protocol == 0 && in.spec.kind != InputSpec::kFile)
    return fail(error, "decode needs --protocol common|soc|host|diag");
  s.inputs.push_back(std::move(in));
  return true;
}

// The options about the inputs and the files written beside the output.
bool parse_files(const Options& o, Settings& s, std::string& error) {
  s.trace_db = o.value("--trace-db");
  s.diagnostics = o.value("--diagnostics");
  s.save_raw = o.value("--save-raw");
  s.follow = o.has("--follow");
  s.reconnect = o.has("--reconnect");
  bool any_traced = false, files = false, known = true;
  for (const Input& in : s.inputs) {
    any_traced |= traced(in.protocol);
    known &= in.protocol != 0;  // not known yet: a capture may say
    files |= in.spec.kind == InputSpec::kFile;
  }
  if (o.has("--trace-db") && known && !any_traced)
    return fail(error, "--trace-db is for the host and diag protocols");
  if (s.follow && !files) return fail(error, "--follow is for a file that grows");
  bool links = false;
  for (const Input& in : s.inputs)
    links |= in.spec.kind == InputSpec::kSerial || in.spec.kind == InputSpec::kTcp;
  if (s.reconnect && !links) return fail(error, "--reconnect is for serial ports and TCP");
  if (o.has("--save-raw") && s.inputs.size() > 1 && !is_pcapng_name(s.save_raw))
    return fail(error, "--save-raw keeps the bytes of one input; give one input, or a FILE.pcapng");
  if (o.has("--diagnostics") && s.diagnostics.empty())
    return fail(error, "--diagnostics needs a file name");
  if (o.has("--save-raw") && s.save_raw.empty()) return fail(error, "--save-raw needs a file name");
  return true;
}

// Which entries are shown: --level, --tag, --grep, --quiet, --verbose.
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
  f.verbose = o.has("--verbose");
  if (f.quiet && f.verbose) return fail(error, "--quiet and --verbose ask for the opposite");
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
  else if (format == "chrome-trace")
    v.format = Format::kChromeTrace;
  else
    return fail(error, "--format takes text, jsonl or chrome-trace");
  if (!parse_chunk(o, s.chunk, error)) return false;
  s.chunk_given = o.has("--chunk");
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
  // The diagnostics' lines go to standard error with text output and to
  // --diagnostics FILE; otherwise none is made.
  v.diagnostic_lines = v.format == Format::kText || !s.diagnostics.empty();
  s.color = o.value("--color", "auto");
  if (s.color != "auto" && s.color != "always" && s.color != "never")
    return fail(error, "--color takes auto, always or never");
  return true;
}

// --jobs and --segment.
bool parse_jobs(const Options& o, Settings& s, std::string& error) {
  constexpr uint64_t kMaxJobs = 1024;
  if (o.has("--jobs") && (!parse_number(o.value("--jobs"), kMaxJobs, s.jobs) || s.jobs == 0))
    return fail(error, "--jobs takes a number of threads from 1 to " + std::to_string(kMaxJobs));
  if (o.has("--segment") &&
      (!parse_number(o.value("--segment"), UINT64_MAX, s.segment) || s.segment == 0))
    return fail(error, "--segment takes a number of bytes from 1 on");
  return true;
}

bool parse_decode(const Options& o, Settings& s, std::string& error) {
  const bool named = o.has("--input");
  return (named ? parse_named_inputs(o, s, error) : parse_single_input(o, s, error)) &&
         parse_files(o, s, error) && parse_view(o, s, error) && parse_jobs(o, s, error);
}

// Usage errors of files that would overwrite an input, a catalogue or each
// other.
bool check_writes(const Settings& s, std::string& error) {
  std::vector<FileUse> outputs, reads;
  if (!s.diagnostics.empty()) outputs.push_back(named_file("--diagnostics", s.diagnostics));
  if (!s.save_raw.empty()) outputs.push_back(named_file("--save-raw", s.save_raw));
  outputs.push_back(standard_output());
  for (const Input& in : s.inputs)
    reads.push_back({"the input " + in.name, "", in.open.id, in.open.identified});
  if (!s.capture.empty()) reads.push_back({"the input " + s.capture, "", s.capture_id, true});
  // A replayed capture's catalogues are in the capture.
  for (const auto& c : s.catalogues)
    if (s.capture.empty()) reads.push_back(named_file("the catalogue " + c->name, c->name));
  return check_outputs(outputs, reads, error);
}

// The run: inputs decoded as their bytes arrive, output written as it comes,
// and with a FILE.pcapng, all that arrived recorded.
class Run {
 public:
  Run(Settings& s, LiveFile* diagnostics, LiveFile* save_raw)
      : s_(s),
        diagnostics_file_(diagnostics),
        save_raw_(save_raw),
        pcapng_(save_raw != nullptr && is_pcapng_name(s.save_raw)) {}

  // Decodes the live inputs, or with `replay` a capture's, until every input
  // has ended or a signal stops the run.
  int go(Arrivals* replay) {
    begin();
    mailbox_ = std::make_shared<Mailbox>();
    if (replay == nullptr) start_readers(mailbox_);
    Arrivals* given = replay != nullptr ? replay : mailbox_.get();
    segmenter_ = segmenter_of(*given);
    Arrivals& source = segmenter_ ? *segmenter_ : *given;
    size_t open = 0;
    for (const Input& in : s_.inputs) open += in.ended ? 0 : 1;
    while (open > 0 && stop_signal() == 0) {
      for (LiveFile* f : {diagnostics_file_, save_raw_})
        if (f != nullptr) f->flush_if_due();
      Arrival a;
      if (!source.take(a, kPollMs)) continue;
      open -= take(a) ? 1 : 0;
    }
    const int signal = stop_signal();
    if (signal != 0) end_inputs();
    write_out();
    write_diagnostics();
    end_capture();
    bool files_failed = false;
    for (LiveFile* f : {diagnostics_file_, save_raw_})
      if (f != nullptr && !f->close()) files_failed = true;
    if (bar_) bar_->hide();
    const bool empty_handed = report();
    if (signal != 0) return 128 + signal;
    bool failed = read_failed_ || files_failed || stderr_failed_;
    for (const Input& in : s_.inputs) failed = failed || in.failed;
    if (failed) return 2;
    return empty_handed ? 3 : 0;
  }

  // A live file's warning.
  void warn(const std::string& text) { message("portlog: " + text + "\n"); }

  // A reader for every input not ended at the start (one that could not be
  // opened): it opens one that waits to be opened itself.
  void start_readers(const std::shared_ptr<Mailbox>& mailbox) {
    for (size_t i = 0; i < s_.inputs.size(); ++i) {
      Input& in = s_.inputs[i];
      if (in.ended) continue;
      Reading how;
      how.index = i;
      how.chunk = s_.chunk;
      how.follow =
          s_.follow && in.spec.kind == InputSpec::kFile && (in.open.regular || !in.open.source);
      how.reconnect =
          s_.reconnect && (in.spec.kind == InputSpec::kSerial || in.spec.kind == InputSpec::kTcp);
      how.spec = in.spec;
      how.fd = in.open.fd;
      start_reader(std::move(how), std::move(in.open.source), mailbox);
    }
  }

  // Ends the capture with each input's statistics, once.
  void end_capture() {
    if (!pcapng_ || capture_ended_) return;
    capture_ended_ = true;
    std::string blocks;
    for (size_t i = 0; i < s_.inputs.size(); ++i) {
      const Input& in = s_.inputs[i];
      pcapng::interface_statistics(blocks, uint32_t(i), in.opened_us, in.last_us, in.reads,
                                   summary(ledger_of(in)));
    }
    record(blocks);
  }

 private:
  // Whether output is written after each read, the bar, and the capture's
  // head.
  void begin() {
    stdout_terminal_ = is_terminal(1);
    bool all_regular = true;
    for (const Input& in : s_.inputs) all_regular = all_regular && in.open.regular;
    live_ = !all_regular || s_.follow || stdout_terminal_;
    if (s_.inputs.size() == 1 && s_.inputs[0].open.regular && !s_.follow && s_.capture.empty() &&
        is_terminal(2) && s_.inputs[0].open.size >= kProgressMinimum)
      bar_ = std::make_unique<Progress>(stderr, s_.inputs[0].open.size);
    if (pcapng_) record(capture_head());
  }

  // The section, the run's start, an interface per input, the catalogues
  // and each input's connection.
  std::string capture_head() const {
    std::string blocks;
    pcapng::section_header(blocks, "portlog " PORTLOG_VERSION);
    pcapng::session_record(blocks, s_.view.start_us);
    for (size_t i = 0; i < s_.inputs.size(); ++i) {
      const Input& in = s_.inputs[i];
      pcapng::interface_description(blocks, uint32_t(i), pcapng::link_type_of(in.protocol), in.name,
                                    in.description, in.speed);
    }
    for (const auto& c : s_.catalogues)
      pcapng::catalogue_record(blocks, c->sha256, c->name, c->inputs, c->csv);
    for (size_t i = 0; i < s_.inputs.size(); ++i) {
      const Input& in = s_.inputs[i];
      if (in.open.source)
        pcapng::event_record(blocks, uint32_t(i), in.opened_us, pcapng::Event::kConnected, "");
      if (in.ended)
        pcapng::event_record(blocks, uint32_t(i), in.opened_us, pcapng::Event::kEnded,
                             in.open_error);
    }
    return blocks;
  }

  // Decodes one arrival and writes what is due; true when its input ended.
  bool take(Arrival& a) {
    Input& in = s_.inputs[a.input];
    in.last_us = a.time_us;
    if (a.decoded) {
      take_decoded(a);
    } else if (a.event) {
      if (pcapng_) record_event(a.input, a.time_us, *a.event, a.detail);
      in.decoder->link(*a.event, a.detail, a.time_us, out_);
    } else if (a.end) {
      end_input(a);
    } else {
      decode(a);
    }
    if (bar_) bar_->update(read_);
    if (live_ || out_.size() >= kFlushAt) write_out();
    write_diagnostics();  // (a file keeps them until they are due)
    return a.end;
  }

  // A read: recorded, then decoded (with a capture, and in a replay, with the
  // stamps of its raw records).
  void decode(Arrival& a) {
    Input& in = s_.inputs[a.input];
    read_ += a.bytes.size();
    ++in.reads;
    if (pcapng_) {
      std::string blocks;
      pcapng::read_blocks(blocks, uint32_t(a.input), a.time_us, a.bytes.data(), a.bytes.size());
      record(blocks);
    } else if (save_raw_ != nullptr) {
      record(std::string_view(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size()));
    }
    const bool replayed = !s_.capture.empty();
    std::vector<pcapng::Stamp> kept;
    using Stamps = InputDecoder::Stamps;
    if (replayed)
      in.decoder->stamps(Stamps::kReplay, &a.stamps);
    else if (pcapng_)
      in.decoder->stamps(Stamps::kKeep, &kept);
    in.decoder->feed(a.bytes.data(), a.bytes.size(), false, a.time_us, out_, diag_);
    if (pcapng_ && replayed) kept = a.stamps;
    if (pcapng_ && !kept.empty()) {
      std::string blocks;
      pcapng::stamps_record(blocks, uint32_t(a.input), kept);
      record(blocks);
    }
  }

  // The end of an input: what is pending decoded as its end.
  void end_input(const Arrival& a) {
    Input& in = s_.inputs[a.input];
    if (pcapng_) record_event(a.input, a.time_us, pcapng::Event::kEnded, a.error);
    in.decoder->feed(nullptr, 0, true, a.time_us, out_, diag_);
    ended(a);
  }

  // What a segment made of an arrival (decode --jobs).
  void take_decoded(const Arrival& a) {
    Input& in = s_.inputs[a.input];
    if (!a.event && !a.end) {
      read_ += a.read;
      ++in.reads;
    }
    out_ += a.output.text();
    diag_ += a.diagnostics.text();
    if (a.end) ended(a);
  }

  void ended(const Arrival& a) {
    Input& in = s_.inputs[a.input];
    in.ended = true;
    if (!a.error.empty()) {
      in.failed = true;
      write_out();
      message("portlog: error while reading " + (a.source.empty() ? in.name : a.source) + ": " +
              a.error + "\n");
    }
  }

  // Stopped by a signal: the bar's line ended, and every input not ended yet
  // ends now.
  void end_inputs() {
    if (bar_) bar_->end_line();
    const int64_t now = now_us();
    for (size_t i = 0; i < s_.inputs.size(); ++i) {
      Input& in = s_.inputs[i];
      if (in.ended) continue;
      if (pcapng_) record_event(i, now, pcapng::Event::kEnded, "stopped");
      // (Segments stop where the last read handed over ends.)
      if (in.segmented == nullptr) in.decoder->feed(nullptr, 0, true, now, out_, diag_);
      in.ended = true;
      in.last_us = now;
    }
  }

  void record_event(size_t input, int64_t time_us, pcapng::Event event, std::string_view detail) {
    std::string blocks;
    pcapng::event_record(blocks, uint32_t(input), time_us, event, detail);
    record(blocks);
  }

  // Writes whole blocks (or raw bytes) to the --save-raw file.
  void record(std::string_view bytes) { save_raw_->write(bytes.data(), bytes.size()); }

  // The summary of each input; true when one does not look like data of its
  // protocol.
  bool report() {
    bool empty_handed = false;
    std::string text;
    for (const Input& in : s_.inputs) {
      const portlog_ledger l = ledger_of(in);
      const std::string prefix = s_.inputs.size() > 1 ? "[" + in.name + "] " : "";
      text += prefix + summary(l) + "\n";
      const std::string warning = input_warning(l, in.protocol);
      if (!warning.empty()) text += prefix + warning + "\n";
      empty_handed |= !warning.empty();
    }
    message(text);
    return empty_handed;
  }

  // With --jobs over 1, one input that is there already (a regular file not
  // followed, a capture of one input) decoded in segments on as many
  // threads. Live inputs, several inputs, --save-raw and chrome-trace (whose
  // counters and threads follow the records as they come) keep one, and so
  // does a file of one segment or less.
  std::unique_ptr<Segmenter> segmenter_of(Arrivals& source) {
    const unsigned cores = std::thread::hardware_concurrency();
    const uint64_t jobs = s_.jobs != 0 ? s_.jobs : cores != 0 ? cores : 1;
    if (s_.inputs.size() != 1 || jobs < 2 || save_raw_ != nullptr ||
        s_.view.format == Format::kChromeTrace)
      return nullptr;
    Input& in = s_.inputs[0];
    const bool replayed = !s_.capture.empty();
    if (!replayed && (in.spec.kind != InputSpec::kFile || !in.open.regular || s_.follow ||
                      in.open.size <= s_.segment))
      return nullptr;
    Segmenting how;
    how.jobs = unsigned(jobs);
    how.segment = s_.segment;
    how.replayed = replayed;
    const uint32_t protocol = in.protocol;
    const portlog_table* table = in.catalogue != nullptr ? in.catalogue->table : nullptr;
    auto make = [protocol, table, view = s_.view](std::span<const uint8_t> state, uint64_t offset) {
      return std::make_unique<InputDecoder>(protocol, table, view, state, offset);
    };
    auto segmenter = std::make_unique<Segmenter>(source, how, std::move(make));
    in.segmented = segmenter.get();
    return segmenter;
  }

  static portlog_ledger ledger_of(const Input& in) {
    return in.segmented != nullptr ? in.segmented->ledger() : in.decoder->ledger();
  }

  [[noreturn]] void stop_with(const std::string& error) {
    message("portlog: " + error + "\n");
    throw Stop{2};
  }

  // Writes `text` to standard error with the bar hidden. What cannot be
  // written there fails the run, which goes on for its other outputs.
  void message(std::string_view text) {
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
      message(diag_.text());
    diag_.clear();
  }

  Settings& s_;
  LiveFile* diagnostics_file_;
  LiveFile* save_raw_;
  const bool pcapng_;
  bool capture_ended_ = false;
  std::unique_ptr<Progress> bar_;
  bool live_ = false, stdout_terminal_ = false, read_failed_ = false, stderr_failed_ = false;
  uint64_t read_ = 0;
  RenderArea out_, diag_;
  std::shared_ptr<Mailbox> mailbox_;
  std::unique_ptr<Segmenter> segmenter_;  // decode --jobs
};

// A catalogue's text checked and made the library's table; its SHA-256,
// which only a capture records, when the run writes one.
bool load_catalogue(const Settings& s, Catalogue& c, std::string& error) {
  c.table = table_of_csv(c.csv, c.name, error);
  if (c.table == nullptr) return false;
  if (is_pcapng_name(s.save_raw) && !sha256(c.csv.data(), c.csv.size(), c.sha256))
    return fail(error, "cannot compute the SHA-256 of " + c.name);
  return true;
}

// The catalogue of each host and diag input: its own, or the one of
// --trace-db; each file read once.
bool load_catalogues(Settings& s, std::string& error) {
  for (size_t i = 0; i < s.inputs.size(); ++i) {
    Input& in = s.inputs[i];
    const std::string& path = in.trace_db.empty() ? s.trace_db : in.trace_db;
    if (!traced(in.protocol) || path.empty()) continue;
    for (const auto& c : s.catalogues)
      if (c->name == path) in.catalogue = c.get();
    if (in.catalogue == nullptr) {
      auto c = std::make_unique<Catalogue>();
      c->name = path;
      if (!read_catalogue(path, c->csv, error) || !load_catalogue(s, *c, error)) return false;
      in.catalogue = s.catalogues.emplace_back(std::move(c)).get();
    }
    in.catalogue->inputs.push_back(uint32_t(i));
  }
  return true;
}

// What a capture says of an input: its protocol and where it came from.
void describe(Input& in) {
  static const char* const kWhere[] = {"a file", "standard input", "a serial port",
                                       "a TCP connection"};
  in.description = protocol_name(in.protocol) + std::string(" log from ") + kWhere[in.spec.kind];
  if (in.spec.kind == InputSpec::kSerial) in.speed = in.spec.baud;
}

// Opens every input and checks the files to be written against them. An
// input that cannot be opened is waited for when it is to be reconnected or
// followed; with several inputs, the others go on without it. Returns 0, or
// the exit status of a failure already reported.
int open_inputs(Settings& s) {
  std::string error;
  size_t failed = 0;
  for (Input& in : s.inputs) {
    const bool path = in.spec.kind == InputSpec::kFile || in.spec.kind == InputSpec::kSerial;
    in.opened_us = in.last_us = now_us();
    describe(in);
    if (open_input(in.spec, path ? in.spec.path : in.name, in.open, error)) continue;
    const bool missing = in.spec.kind == InputSpec::kFile && errno == ENOENT;
    const bool waits =
        (s.reconnect && (in.spec.kind == InputSpec::kSerial || in.spec.kind == InputSpec::kTcp)) ||
        (s.follow && missing);
    if (waits) continue;
    if (s.inputs.size() == 1) return failure(error);
    failure(error);
    in.open_error = error;
    in.ended = in.failed = true;
    ++failed;
  }
  if (failed == s.inputs.size()) return 2;
  if (!load_catalogues(s, error)) return failure(error);
  if (!check_writes(s, error)) return usage_error(error);
  return 0;
}

// The inputs of a replayed capture: its interfaces, with the protocols and
// catalogues it records unless --protocol or --trace-db replace them.
// Returns 0, or the exit status of a failure already reported.
int replay_inputs(Settings& s, const Replay& replay) {
  std::string error;
  const std::string notice = "portlog: %s replaces what " + s.capture + " records\n";
  const uint32_t protocol = protocol_of(s.protocol);
  if (protocol != 0) std::fprintf(stderr, notice.c_str(), ("--protocol " + s.protocol).c_str());
  if (!s.trace_db.empty())
    std::fprintf(stderr, notice.c_str(), ("--trace-db " + s.trace_db).c_str());
  s.inputs.clear();
  for (size_t i = 0; i < replay.inputs().size(); ++i) {
    const pcapng::Interface& f = replay.inputs()[i];
    Input in;
    in.name = f.name.empty() ? "interface " + std::to_string(i) : f.name;
    in.protocol = protocol != 0 ? protocol : pcapng::protocol_of_link_type(f.link_type);
    if (in.protocol == 0)
      return usage_error(s.capture + ": interface " + std::to_string(i) + " (" + in.name +
                         ") has link type " + std::to_string(f.link_type) +
                         ", not one of portlog's: give --protocol");
    in.description = f.description;
    in.speed = f.speed;
    in.open.regular = true;
    s.inputs.push_back(std::move(in));
  }
  if (!s.trace_db.empty()) return load_catalogues(s, error) ? 0 : failure(error);
  for (const Replay::Catalogue& recorded : replay.catalogues()) {
    auto c = std::make_unique<Catalogue>();
    c->name = recorded.name;
    c->csv = recorded.csv;
    if (!load_catalogue(s, *c, error)) return failure(error);
    for (const uint32_t i : recorded.inputs) {
      if (i >= s.inputs.size() || !traced(s.inputs[i].protocol)) continue;
      s.inputs[i].catalogue = c.get();
      c->inputs.push_back(i);
    }
    s.catalogues.push_back(std::move(c));
  }
  return 0;
}

// Runs the decoding with its files open; they keep what they took however
// the run ends.
int run(Settings& s, Replay* replay) {
  ChromeTrace trace;
  for (Input& in : s.inputs) {
    View view = s.view;
    if (s.inputs.size() > 1) view.name = in.name;
    if (view.format == Format::kChromeTrace) view.sink = trace.input(in.name, view.stamps);
    in.decoder = std::make_unique<InputDecoder>(
        in.protocol, in.catalogue != nullptr ? in.catalogue->table : nullptr, std::move(view));
  }
  std::string error;
  LiveFile diagnostics, save_raw;
  Run decoding(s, s.diagnostics.empty() ? nullptr : &diagnostics,
               s.save_raw.empty() ? nullptr : &save_raw);
  const LiveFile::Warn warn = [&decoding](const std::string& text) { decoding.warn(text); };
  if (!s.diagnostics.empty() && !diagnostics.open(s.diagnostics, warn, error))
    return failure(error);
  if (!s.save_raw.empty() && !save_raw.open(s.save_raw, warn, error)) return failure(error);

  catch_stop_signals();
  try {
    int status;
    try {
      status = decoding.go(replay);
    } catch (const ClosedPipe&) {
      status = 0;
      decoding.end_capture();
    }
    const bool kept = diagnostics.close();
    return save_raw.close() && kept ? status : 2;
  } catch (const Stop& stop) {
    return stop.status;
  }
}

// The inputs opened, or the capture read: 0, or the exit status of a failure
// already reported.
int prepare(Settings& s, Replay& replay) {
  Input& first = s.inputs[0];
  if (s.inputs.size() == 1 && first.spec.kind == InputSpec::kFile &&
      is_capture_file(first.spec.path, s.capture_id)) {
    s.capture = first.spec.path;
    if (s.follow || s.chunk_given)
      return usage_error("a capture is replayed read by read: --follow and --chunk do not apply");
    std::string error;
    if (!replay.open(s.capture, error)) return failure(error);
    s.view.start_us = replay.start_us();
    const int failed = replay_inputs(s, replay);
    if (failed != 0) return failed;
    return check_writes(s, error) ? 0 : usage_error(error);
  }
  if (first.protocol == 0) return usage_error("decode needs --protocol common|soc|host|diag");
  return open_inputs(s);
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
      {"--verbose", Option::kFlag},      {"--color", Option::kValue},
      {"--reconnect", Option::kFlag},    {"--jobs", Option::kValue},
      {"--segment", Option::kValue},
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
  Replay replay;
  const int failed = prepare(s, replay);
  return failed != 0 ? failed : run(s, s.capture.empty() ? nullptr : &replay);
}

}  // namespace portlog::cli
