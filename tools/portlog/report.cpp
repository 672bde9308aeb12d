/*
 * Runs the report command from its arguments to a finished HTML file. Options become a
 * ReportSettings, whose inputs come either from the command line or from the interfaces of a
 * capture. Both sources are then read through the Arrivals interface, so one loop in decode_all
 * serves them: it feeds one decoder per input, and the records go to ReportData, which passes
 * packed rows on to the page writer. An input's number is its index in the settings, the decoders,
 * the ledgers and the report data alike, so these must keep the same order. The output is opened
 * only after the inputs have been opened and compared with it.
 */
#include "report.h"

#include <memory>
#include <stdexcept>

#include "args.h"
#include "files.h"
#include "input_decoder.h"
#include "inputs.h"
#include "output.h"
#include "platform.h"
#include "records.h"
#include "replay.h"
#include "report_data.h"
#include "report_page.h"
#include "trace_db.h"
#include "warnings.h"

namespace portlog::cli {

const char kReportUsage[] =
    "  portlog report CAPTURE.pcapng -o OUT.html   (a capture made with --save-raw)\n"
    "  portlog report --protocol common|soc|host|diag [--trace-db FILE] FILE... -o OUT.html\n"
    "  portlog report --input PROTOCOL:FILE [--input PROTOCOL:FILE ...] [--trace-db FILE]\n"
    "                 -o OUT.html\n"
    "    -o, --output FILE     the report: one HTML file, everything inline\n"
    "    --trace-db FILE       trace catalogue (host and diag); for a capture, in place of\n"
    "                          those it holds, as --protocol in place of its protocols\n"
    "    --title TEXT          the report's title (default: the inputs' names)\n"
    "  Exit status: 0 done; 2 an error; 3 an input that does not look like its protocol's\n"
    "  (the report is written all the same).\n";

namespace {

// The bytes a plain capture holds are read as decode reads a file.
constexpr uint32_t kChunk = 65536;
// Passed to take() as the interface asks; the two sources used here ignore it.
constexpr uint32_t kWaitMs = 1000;

// One input to decode. Its place in ReportSettings::inputs is the number its arrivals carry.
struct ReportInputSpec {
  std::string path;  // a plain capture's; in a capture, the input's name
  uint32_t protocol = 0;
  // SIZE_MAX stands for none: the users test `catalogue < catalogues.size()`, which it can never
  // pass.
  size_t catalogue = SIZE_MAX;  // its index in the catalogues, if any
};

// For a capture, `inputs` stays empty after parsing and is filled from the interfaces once the
// file is opened.
struct ReportSettings {
  std::vector<ReportInputSpec> inputs;
  std::string output, trace_db, title, protocol;
  std::string capture;  // a capture file, when that is the input
};

// The result is false in each case, so a caller can set the error and leave in one return
// statement.
bool fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// Only these protocols take a trace catalogue; for the others the report names none.
bool traced(uint32_t protocol) {
  return protocol == PORTLOG_PROTOCOL_HOST || protocol == PORTLOG_PROTOCOL_DIAG;
}

// Chooses between three forms of command line: a single capture file, --input pairs, or --protocol
// with files. s.protocol must already be set and checked, since the last form uses it for each
// file.
bool parse_inputs(const Options& o, ReportSettings& s, std::string& error) {
  const std::vector<std::string> named = o.values("--input");
  FileId id;
  // Tried first, so a lone capture file is replayed even when --protocol is given; the protocol
  // then replaces those of its interfaces.
  if (named.empty() && o.operands.size() == 1 && is_capture_file(o.operands[0], id)) {
    s.capture = o.operands[0];
    return true;
  }
  if (!named.empty()) {
    if (o.has("--protocol") || !o.operands.empty())
      return fail(error,
                  "--input names each input with its protocol: give no --protocol or FILE "
                  "with it");
    for (const std::string& value : named) {
      // Only the first colon splits, so a path may hold more: "host:C:/a.bin" gives protocol host
      // and path "C:/a.bin". Without a colon the whole value is looked up as a protocol, but the
      // npos test below still refuses it.
      const size_t colon = value.find(':');
      const uint32_t protocol = protocol_of(value.substr(0, colon));
      if (colon == std::string::npos || protocol == 0 || colon + 1 == value.size())
        return fail(error,
                    "--input takes PROTOCOL:FILE with PROTOCOL common, soc, host or diag, "
                    "not " +
                        value);
      s.inputs.push_back({value.substr(colon + 1), protocol});
    }
    return true;
  }
  if (!o.has("--protocol")) return fail(error, "report needs --protocol common|soc|host|diag");
  if (o.operands.empty()) return fail(error, "report needs a capture FILE");
  for (const std::string& path : o.operands) s.inputs.push_back({path, protocol_of(s.protocol)});
  return true;
}

bool parse_report(const Options& o, ReportSettings& s, std::string& error) {
  s.protocol = o.value("--protocol");
  // An empty --protocol value fails here as well, because has() is asked and not whether the text
  // is empty.
  if (o.has("--protocol") && protocol_of(s.protocol) == 0)
    return fail(error, "unknown protocol " + s.protocol + " (common, soc, host or diag)");
  if (!parse_inputs(o, s, error)) return false;
  if (o.has("-o") && o.has("--output"))
    return fail(error, "-o and --output name one file: give one");
  s.output = o.has("-o") ? o.value("-o") : o.value("--output");
  if (s.output.empty()) return fail(error, "report needs -o FILE.html");
  s.trace_db = o.value("--trace-db");
  // A capture's protocols are not known until it is opened, so --trace-db is accepted for it
  // without a closer look.
  bool any_traced = !s.capture.empty();
  for (const ReportInputSpec& in : s.inputs) any_traced |= traced(in.protocol);
  if (o.has("--trace-db") && !any_traced)
    return fail(error, "--trace-db is for the host and diag protocols");
  if (o.has("--trace-db") && s.trace_db.empty()) return fail(error, "--trace-db needs a file name");
  s.title = o.value("--title");
  // Without --title a capture gives its path, and plain inputs give theirs joined: a.bin and b.bin
  // become "a.bin, b.bin".
  if (s.title.empty() && !s.capture.empty()) s.title = s.capture;
  if (s.title.empty())
    for (const ReportInputSpec& in : s.inputs) s.title += (s.title.empty() ? "" : ", ") + in.path;
  return true;
}

// The report names no file it reads.
bool check_output(const ReportSettings& s, std::string& error) {
  FileId out;
  // Files are compared by identity, not by spelling, so "./a.bin" and "a.bin" count as one. An
  // output for which no identity can be had cannot match and passes.
  if (!path_id(s.output, out)) return true;
  std::vector<std::string> read = {s.capture, s.trace_db};
  // A capture's inputs carry interface names, not paths, so only the capture file itself is
  // compared.
  for (const ReportInputSpec& in : s.inputs)
    if (s.capture.empty()) read.push_back(in.path);
  for (const std::string& path : read) {
    FileId id;
    if (path.empty() || !path_id(path, id) || !(id == out)) continue;
    const bool catalogue = path == s.trace_db;
    return fail(error, std::string("-o names the ") + (catalogue ? "catalogue " : "input ") + path);
  }
  return true;
}

// A catalogue the inputs decode with, and what the header tells of it.
struct Catalogue {
  std::string name;
  portlog_table* table = nullptr;
  std::string fingerprint;  // SHA-256, hex
  Catalogue() = default;
  // The destructor releases the table, so a copy would release it twice. The list of catalogues
  // holds pointers, which lets it grow without moving them.
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;
  ~Catalogue() { portlog_table_release(table); }
};

// Fills `c` from the text of a CSV. On failure `c` may be half filled, and its owner still
// destroys it as usual.
bool load_catalogue(const std::string& name, const std::string& csv, Catalogue& c,
                    std::string& error) {
  c.name = name;
  c.table = table_of_csv(csv, name, error);
  if (c.table == nullptr) return false;
  uint8_t digest[32];
  if (!sha256(csv.data(), csv.size(), digest)) return fail(error, "SHA-256 is not available");
  static constexpr char kHex[] = "0123456789abcdef";
  // Two digits a byte, high half first: 0x3C adds "3c". The fingerprint is of the CSV's bytes, so
  // the same table in another layout gives another one.
  for (const uint8_t b : digest) c.fingerprint += {kHex[b >> 4], kHex[b & 15]};
  return true;
}

// Appends the whole file to `text`, which the caller passes in empty.
bool read_file(const std::string& path, std::string& text, std::string& error) {
  InputSpec spec;
  spec.path = path;
  OpenInput open;
  if (!open_input(spec, path, open, error)) return false;
  char buf[65536];
  for (int64_t n;
       (n = open.source->read(reinterpret_cast<uint8_t*>(buf), sizeof buf, error)) != 0;) {
    // The message is built from the old `error` before fail() overwrites it.
    if (n < 0) return fail(error, "cannot read " + path + ": " + error);
    text.append(buf, size_t(n));
  }
  return true;
}

// Plain captures: each file in turn, in reads of kChunk bytes, without host
// time.
class PlainCaptures : public Arrivals {
 public:
  // All files are opened up front, so one that cannot be opened stops the command before any
  // output exists.
  bool open(const std::vector<ReportInputSpec>& inputs, std::string& error) {
    for (const ReportInputSpec& in : inputs) {
      InputSpec spec;
      spec.path = in.path;
      OpenInput open;
      if (!open_input(spec, in.path, open, error)) return false;
      sources_.push_back(std::move(open.source));
    }
    return true;
  }

  bool take(Arrival& a, uint32_t) override {
    // False means that each file has already given its end.
    if (at_ == sources_.size()) return false;
    a = Arrival{};
    a.input = at_;
    a.time_us = ReportData::kNoTime;
    a.bytes.resize(kChunk);
    // If reads fill the buffer, a file of 200000 bytes gives three arrivals of 65536, one of 3392,
    // then an empty one that ends the input.
    const int64_t n = sources_[at_]->read(a.bytes.data(), kChunk, a.error);
    a.bytes.resize(n > 0 ? size_t(n) : 0);
    // A failed read ends the input as well; a.error then tells decode_all that it was no ordinary
    // end.
    a.end = n <= 0;
    // The source is dropped as soon as its file is done, and the next call starts on the following
    // file.
    if (a.end) sources_[at_++].reset();
    return true;
  }

 private:
  std::vector<std::unique_ptr<Source>> sources_;
  size_t at_ = 0;
};

// Decodes every arrival into `data`, and each input's ledger at its end;
// false with `error` set on a read error.
bool decode_all(Arrivals& arrivals, const std::vector<ReportInputSpec>& inputs,
                const std::vector<std::unique_ptr<Catalogue>>& catalogues, bool replayed,
                ReportData& data, std::vector<portlog_ledger>& ledgers, std::string& error) {
  View view;
  view.sink = &data;
  // The notes are wanted in the report even where a plain listing would hide them.
  view.filter.verbose = true;  // every note, those that wait for bytes too
  std::vector<std::unique_ptr<InputDecoder>> decoders;
  for (const ReportInputSpec& in : inputs)
    decoders.push_back(std::make_unique<InputDecoder>(
        in.protocol, in.catalogue < catalogues.size() ? catalogues[in.catalogue]->table : nullptr,
        view));
  // The records reach `data` through view.sink. These areas are only handed to the decoder, and
  // nothing here reads them.
  RenderArea out, unused;
  // Counts the inputs that have not ended. The loop stops when it reaches zero, so a source must
  // give exactly one end for each input.
  size_t open = inputs.size();
  Arrival a;
  while (open > 0) {
    if (!arrivals.take(a, kWaitMs)) continue;
    // Must come before the decoder is called: the records decoded below reach `data` without their
    // input number, and it files them under the one set here.
    data.arrival(a.input, a.time_us);
    InputDecoder& decoder = *decoders[a.input];
    // The decoder is given 0 when there is no host time; `data` has been told kNoTime and so does
    // not take the 0 for a real time.
    const int64_t time = a.time_us == ReportData::kNoTime ? 0 : a.time_us;
    if (a.event) {
      decoder.link(*a.event, a.detail, time, out);
      continue;
    }
    // The stamps belong to the bytes of this same arrival, so they are handed over before feed().
    if (replayed) decoder.stamps(InputDecoder::Stamps::kReplay, &a.stamps);
    decoder.feed(a.bytes.data(), a.bytes.size(), a.end, time, out, unused);
    if (!a.end) continue;
    --open;
    // Checked after the feed, so what came before the error has been decoded, but the command
    // still fails.
    if (!a.error.empty())
      return fail(error, "error while reading " + inputs[a.input].path + ": " + a.error);
    // Taken only after the feed that carries the end, when the decoder has settled the bytes it
    // still held.
    ledgers[a.input] = decoder.ledger();
    data.ended(a.input, ledgers[a.input]);
  }
  return true;
}

// The summary of each input on standard error, as decode gives it, with its
// warning; true when an input does not look like its protocol's.
bool tell_summaries(const std::vector<ReportInputSpec>& inputs,
                    const std::vector<portlog_ledger>& ledgers) {
  std::string text;
  bool doubtful = false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // With a single input the lines carry no prefix; with more, each starts with "[name] ".
    const std::string prefix = inputs.size() > 1 ? "[" + inputs[i].path + "] " : "";
    text += prefix + summary(ledgers[i]) + "\n";
    const std::string warning = input_warning(ledgers[i], inputs[i].protocol);
    if (warning.empty()) continue;
    text += prefix + warning + "\n";
    doubtful = true;
  }
  write_all(2, text.data(), text.size());
  return doubtful;
}

// The inputs and catalogues of a capture (or of --protocol and --trace-db
// in their place).
bool capture_inputs(ReportSettings& s, const Replay& replay,
                    std::vector<std::unique_ptr<Catalogue>>& catalogues, std::string& error) {
  // Inputs are added in interface order, without gaps, because a replayed arrival names its input
  // by interface number.
  for (size_t i = 0; i < replay.inputs().size(); ++i) {
    const pcapng::Interface& f = replay.inputs()[i];
    ReportInputSpec in;
    in.path = f.name.empty() ? "interface " + std::to_string(i) : f.name;
    // A --protocol replaces the link type of every interface, which also lets a capture with a
    // foreign link type through.
    in.protocol =
        !s.protocol.empty() ? protocol_of(s.protocol) : pcapng::protocol_of_link_type(f.link_type);
    if (in.protocol == 0)
      return fail(error, s.capture + ": interface " + std::to_string(i) + " (" + in.path +
                             ") has link type " + std::to_string(f.link_type) +
                             ", not one of portlog's: give --protocol");
    s.inputs.push_back(in);
  }
  // The recorded catalogues are not even parsed when --trace-db is given; open_report loads that
  // file in their place.
  if (!s.trace_db.empty()) return true;
  for (const Replay::Catalogue& recorded : replay.catalogues()) {
    catalogues.push_back(std::make_unique<Catalogue>());
    if (!load_catalogue(recorded.name, recorded.csv, *catalogues.back(), error)) return false;
    // Numbers beyond the inputs are ignored. If two catalogues list the same input, the later one
    // is used.
    for (const uint32_t i : recorded.inputs)
      if (i < s.inputs.size()) s.inputs[i].catalogue = catalogues.size() - 1;
  }
  return true;
}

// The report's inputs, catalogues and arrivals; false with `error` set (a
// usage error when `usage`).
bool open_report(ReportSettings& s, Replay& replay, PlainCaptures& plain,
                 std::vector<std::unique_ptr<Catalogue>>& catalogues, std::string& error,
                 bool& usage) {
  // Stays false while files are opened and parsed, so those errors are reported as failures and
  // not as wrong usage.
  usage = false;
  if (!s.capture.empty() &&
      (!replay.open(s.capture, error) || !capture_inputs(s, replay, catalogues, error)))
    return false;
  if (!s.trace_db.empty()) {
    std::string csv;
    catalogues.push_back(std::make_unique<Catalogue>());
    if (!read_file(s.trace_db, csv, error) ||
        !load_catalogue(s.trace_db, csv, *catalogues.back(), error))
      return false;
    // Each input gets the catalogue, whatever its protocol; report_command mentions it only for
    // those that are traced.
    for (ReportInputSpec& in : s.inputs) in.catalogue = catalogues.size() - 1;
  }
  if (s.capture.empty() && !plain.open(s.inputs, error)) return false;
  // Set just before the last check, the only one here whose error lies in how the command was
  // written.
  usage = true;
  return check_output(s, error);
}

}  // namespace

int report_command(const std::vector<std::string>& args) {
  static const Option kOptions[] = {
      {"--protocol", Option::kValue},    {"--trace-db", Option::kValue},
      {"--input", Option::kValue, true}, {"-o", Option::kValue},
      {"--output", Option::kValue},      {"--title", Option::kValue},
  };
  Options o;
  ReportSettings s;
  std::string error;
  if (!parse_options("report", args, kOptions, o, error)) return usage_error(error);
  if (o.help) return show_usage(kReportUsage);
  if (!parse_report(o, s, error)) return usage_error(error);
  Replay replay;
  PlainCaptures plain;
  std::vector<std::unique_ptr<Catalogue>> catalogues;
  bool usage = false;
  if (!open_report(s, replay, plain, catalogues, error, usage))
    return usage ? usage_error(error) : failure(error);
  // Built in the order of s.inputs, so that ReportData's input numbers match the decoders'.
  std::vector<ReportInput> about;
  for (const ReportInputSpec& in : s.inputs) {
    ReportInput r;
    r.name = in.path;
    r.protocol = in.protocol;
    if (traced(in.protocol) && in.catalogue < catalogues.size()) {
      const Catalogue& c = *catalogues[in.catalogue];
      r.catalogue = c.name;
      r.catalogue_entries = portlog_table_count(c.table);
      r.fingerprint = c.fingerprint;
    }
    about.push_back(r);
  }

  // Opened only now that check_output has ruled out an output that is also an input.
  OutputFile file;
  if (!file.open(s.output, error)) return failure(error);
  PageWriter page(file);
  if (!page.begin(s.title, error)) return failure(error);
  // The callback has no result to return, so a failed write is thrown, through the decoding that
  // caused it and out of this function. It holds a reference to `page`, which is declared first
  // and so outlives `data`.
  ReportData data(std::move(about), [&](std::string columns, std::string lines) {
    std::string why;
    if (!page.rows(std::move(columns), std::move(lines), why)) throw std::runtime_error(why);
  });
  std::vector<portlog_ledger> ledgers(s.inputs.size());
  // The cast gives both branches one type; the conditional operator would not find the common base
  // by itself.
  Arrivals& arrivals = s.capture.empty() ? static_cast<Arrivals&>(plain) : replay;
  if (!decode_all(arrivals, s.inputs, catalogues, !s.capture.empty(), data, ledgers, error))
    return failure(error);
  // data.finish() is an argument, so it runs before page.finish() and can still send the last rows
  // to the page.
  if (!page.finish(data.finish(s.title), error) || !file.finish(error)) return failure(error);
  const bool doubtful = tell_summaries(s.inputs, ledgers);
  const std::string done = s.output + ": " + std::to_string(data.entries()) + " entries, " +
                           std::to_string(page.written()) + " bytes\n";
  write_all(1, done.data(), done.size());
  // A doubtful input changes only the exit status: by now the report is complete.
  return doubtful ? 3 : 0;
}

}  // namespace portlog::cli
