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
#include "report_data.h"
#include "report_page.h"
#include "trace_db.h"
#include "warnings.h"

namespace portlog::cli {

const char kReportUsage[] =
    "  portlog report --protocol common|soc|host|diag [--trace-db FILE] FILE... -o OUT.html\n"
    "  portlog report --input PROTOCOL:FILE [--input PROTOCOL:FILE ...] [--trace-db FILE]\n"
    "                 -o OUT.html\n"
    "    -o, --output FILE     the report: one HTML file, everything inline\n"
    "    --trace-db FILE       trace catalogue (host and diag)\n"
    "    --title TEXT          the report's title (default: the inputs' names)\n"
    "  Exit status: 0 done; 2 an error; 3 an input that does not look like its protocol's\n"
    "  (the report is written all the same).\n";

namespace {

// The bytes a plain capture holds are read as decode reads a file.
constexpr uint32_t kChunk = 65536;

struct ReportInputSpec {
  std::string path;
  uint32_t protocol = 0;
};

struct ReportSettings {
  std::vector<ReportInputSpec> inputs;
  std::string output, trace_db, title;
};

bool fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

bool parse_inputs(const Options& o, ReportSettings& s, std::string& error) {
  const std::vector<std::string> named = o.values("--input");
  if (!named.empty()) {
    if (o.has("--protocol") || !o.operands.empty())
      return fail(error,
                  "--input names each input with its protocol: give no --protocol or FILE "
                  "with it");
    for (const std::string& value : named) {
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
  const std::string protocol = o.value("--protocol");
  if (protocol_of(protocol) == 0)
    return fail(error, "unknown protocol " + protocol + " (common, soc, host or diag)");
  if (o.operands.empty()) return fail(error, "report needs a capture FILE");
  for (const std::string& path : o.operands) s.inputs.push_back({path, protocol_of(protocol)});
  return true;
}

bool parse_report(const Options& o, ReportSettings& s, std::string& error) {
  if (!parse_inputs(o, s, error)) return false;
  if (o.has("-o") && o.has("--output"))
    return fail(error, "-o and --output name one file: give one");
  s.output = o.has("-o") ? o.value("-o") : o.value("--output");
  if (s.output.empty()) return fail(error, "report needs -o FILE.html");
  s.trace_db = o.value("--trace-db");
  bool traced = false;
  for (const ReportInputSpec& in : s.inputs)
    traced |= in.protocol == PORTLOG_PROTOCOL_HOST || in.protocol == PORTLOG_PROTOCOL_DIAG;
  if (o.has("--trace-db") && !traced)
    return fail(error, "--trace-db is for the host and diag protocols");
  if (o.has("--trace-db") && s.trace_db.empty()) return fail(error, "--trace-db needs a file name");
  s.title = o.value("--title");
  if (s.title.empty())
    for (const ReportInputSpec& in : s.inputs) s.title += (s.title.empty() ? "" : ", ") + in.path;
  return true;
}

// The report names no file it reads.
bool check_output(const ReportSettings& s, std::string& error) {
  FileId out;
  if (!path_id(s.output, out)) return true;
  for (const ReportInputSpec& in : s.inputs) {
    FileId id;
    if (path_id(in.path, id) && id == out) return fail(error, "-o names the input " + in.path);
  }
  FileId catalogue;
  if (!s.trace_db.empty() && path_id(s.trace_db, catalogue) && catalogue == out)
    return fail(error, "-o names the catalogue " + s.trace_db);
  return true;
}

// What a report reads: the reads of its inputs, in the order in which they
// arrived. A capture file of several inputs is one; plain captures are read
// one after the other, without host time.
class Capture {
 public:
  virtual ~Capture() = default;
  // The next read, or an input's end (`end`, no bytes); false once every
  // input has ended, or with `error` set.
  virtual bool next(Arrival& a, std::string& error) = 0;
};

class PlainCaptures : public Capture {
 public:
  bool open(const std::vector<ReportInputSpec>& inputs, std::string& error) {
    for (const ReportInputSpec& in : inputs) {
      InputSpec spec;
      spec.path = in.path;
      OpenInput open;
      if (!open_input(spec, in.path, open, error)) return false;
      names_.push_back(in.path);
      sources_.push_back(std::move(open.source));
    }
    return true;
  }

  bool next(Arrival& a, std::string& error) override {
    if (at_ == sources_.size()) return false;
    a = Arrival{};
    a.input = at_;
    a.time_us = ReportData::kNoTime;
    a.bytes.resize(kChunk);
    const int64_t n = sources_[at_]->read(a.bytes.data(), kChunk, a.error);
    if (n < 0) return fail(error, "error while reading " + names_[at_] + ": " + a.error);
    a.bytes.resize(size_t(n));
    a.end = n == 0;
    if (a.end) sources_[at_++].reset();
    return true;
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<Source>> sources_;
  size_t at_ = 0;
};

// Decodes every read into `data`, and each input's ledger at its end; false with `error` set on a
// read error.
bool decode_all(Capture& capture, const std::vector<ReportInputSpec>& inputs,
                const portlog_table* table, ReportData& data, std::vector<portlog_ledger>& ledgers,
                std::string& error) {
  View view;
  view.sink = &data;
  std::vector<std::unique_ptr<InputDecoder>> decoders;
  for (const ReportInputSpec& in : inputs)
    decoders.push_back(std::make_unique<InputDecoder>(in.protocol, table, view));
  std::string unused, unused_diagnostics;
  Arrival a;
  while (capture.next(a, error)) {
    data.arrival(a.input, a.time_us);
    InputDecoder& decoder = *decoders[a.input];
    const int64_t time = a.time_us == ReportData::kNoTime ? 0 : a.time_us;
    decoder.feed(a.bytes.data(), a.bytes.size(), a.end, time, unused, unused_diagnostics);
    if (!a.end) continue;
    ledgers[a.input] = decoder.ledger();
    data.ended(a.input, ledgers[a.input]);
  }
  return error.empty();
}

// The summary of each input on standard error, as decode gives it, with its
// warning; true when an input does not look like its protocol's.
bool tell_summaries(const std::vector<ReportInputSpec>& inputs,
                    const std::vector<portlog_ledger>& ledgers) {
  std::string text;
  bool doubtful = false;
  for (size_t i = 0; i < inputs.size(); ++i) {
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

  portlog_table* table = nullptr;
  if (!s.trace_db.empty() && (table = read_trace_db(s.trace_db, error)) == nullptr)
    return failure(error);
  struct TableRelease {
    portlog_table* t;
    ~TableRelease() { portlog_table_release(t); }
  } release{table};
  std::vector<ReportInput> about;
  for (const ReportInputSpec& in : s.inputs) {
    const bool traced =
        in.protocol == PORTLOG_PROTOCOL_HOST || in.protocol == PORTLOG_PROTOCOL_DIAG;
    about.push_back({in.path, in.protocol, traced ? s.trace_db : "",
                     traced ? portlog_table_count(table) : 0, ""});
  }
  PlainCaptures capture;
  if (!capture.open(s.inputs, error)) return failure(error);
  if (!check_output(s, error)) return usage_error(error);

  OutputFile file;
  if (!file.open(s.output, error)) return failure(error);
  PageWriter page(file);
  if (!page.begin(s.title, error)) return failure(error);
  ReportData data(std::move(about), [&](std::string columns, std::string lines) {
    std::string why;
    if (!page.rows(std::move(columns), std::move(lines), why)) throw std::runtime_error(why);
  });
  std::vector<portlog_ledger> ledgers(s.inputs.size());
  if (!decode_all(capture, s.inputs, table, data, ledgers, error)) return failure(error);
  if (!page.finish(data.finish(s.title), error) || !file.finish(error)) return failure(error);
  const bool doubtful = tell_summaries(s.inputs, ledgers);
  const std::string done = s.output + ": " + std::to_string(data.entries()) + " entries, " +
                           std::to_string(page.written()) + " bytes\n";
  write_all(1, done.data(), done.size());
  return doubtful ? 3 : 0;
}

}  // namespace portlog::cli
