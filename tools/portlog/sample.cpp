/*
 * Implements the make-sample command: it checks the arguments, builds the capture in memory and
 * writes it, with a CSV catalogue beside it for the host and diag protocols. Every check on the
 * arguments comes before the first file is opened, so a refused command writes nothing. One seed
 * drives both files, which is what makes the catalogue fit the capture.
 */
#include "sample.h"

#include <cstdio>

#include "args.h"
#include "files.h"
#include "output.h"
#include "platform.h"
#include "samples.h"
#include "trace_db.h"

namespace portlog::cli {

const char kMakeSampleUsage[] =
    "  portlog make-sample --protocol common|soc|host|diag [--seed N] [--trace-db FILE]\n"
    "                      [--no-damage] OUT\n";

std::string catalogue_path(const std::string& out) {
  const size_t slash = out.find_last_of("/\\");
  const size_t dot = out.find_last_of('.');
  // A dot counts only past the first character after the last separator. "a/b.bin" has its slash
  // at 1 and dot at 3, giving "a/b.csv"; "a/.bin" has its dot at 2, not above 2, and becomes
  // "a/.bin.csv"; in "a.b/c" the dot belongs to the directory, giving "a.b/c.csv".
  const bool extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (extension ? out.substr(0, dot) : out) + ".csv";
}

int make_sample_command(const std::vector<std::string>& args) {
  static const Option kOptions[] = {{"--protocol", Option::kValue},
                                    {"--seed", Option::kValue},
                                    {"--trace-db", Option::kValue},
                                    {"--no-damage", Option::kFlag}};
  Options o;
  std::string error;
  if (!parse_options("make-sample", args, kOptions, o, error)) return usage_error(error);
  if (o.help) return show_usage(kMakeSampleUsage);
  encode::SampleOptions options;
  // Without --seed the default in SampleOptions stands, so repeated runs use the same seed.
  if (o.has("--seed") && !parse_number(o.value("--seed"), UINT64_MAX, options.seed))
    return usage_error("--seed takes a decimal or 0x-hex number of 64 bits");
  options.damage = !o.has("--no-damage");
  const std::string protocol = o.value("--protocol");
  std::string catalogue_out = o.value("--trace-db");
  const bool traced = protocol == "host" || protocol == "diag";
  if (protocol != "common" && protocol != "soc" && !traced)
    return usage_error("make-sample needs --protocol common|soc|host|diag");
  if (o.operands.empty()) return usage_error("make-sample needs an output file");
  if (o.operands.size() > 1) return usage_error("make-sample takes one output file");
  const std::string& out_path = o.operands[0];
  if (o.has("--trace-db") && !traced)
    return usage_error("--trace-db is for the host and diag protocols");
  if (traced && catalogue_out.empty()) catalogue_out = catalogue_path(out_path);
  FileId a, b;
  // Equal text is refused outright: OUT "x.csv" with no --trace-db derives "x.csv" again. The ids
  // catch two spellings of one file, and count only when path_id succeeds for both.
  if (traced &&
      (catalogue_out == out_path || (path_id(catalogue_out, a) && path_id(out_path, b) && a == b)))
    return usage_error("the catalogue would overwrite " + out_path + "; name it with --trace-db");

  // The catalogue that the sample's trace identifiers name comes from the same seed.
  options.catalogue_seed = options.seed;
  // The last branch can only be diag, as any other protocol was refused above.
  const encode::ByteVec bytes = protocol == "common" ? encode::common_sample(options)
                                : protocol == "soc"  ? encode::soc_sample(options)
                                : protocol == "host" ? encode::host_sample(options)
                                                     : encode::diag_sample(options);
  // Both files are written whole before either takes its place, the
  // catalogue first: a new capture is never in place before its catalogue.
  OutputFile sample, catalogue;
  if (!sample.open(out_path, error) || !sample.write(bytes.data(), bytes.size(), error))
    return failure(error);
  // The entries come from the same catalogue_seed that the encoder was given; another seed here
  // would break the match between identifiers and texts.
  if (traced) {
    std::vector<TraceText> entries;
    for (const auto& [id, text] : encode::trace_catalogue(options.catalogue_seed))
      entries.push_back({id, text});
    const std::string csv = format_trace_db(entries);
    if (!catalogue.open(catalogue_out, error) || !catalogue.write(csv.data(), csv.size(), error))
      return failure(error);
  }
  // For common and soc the catalogue was never opened, so it must not be finished. If this step
  // fails, the capture is not finished either; if the capture's own finish fails afterwards, the
  // new catalogue is already in place.
  if (traced && !catalogue.finish(error)) return failure(error);
  if (!sample.finish(error)) return failure(error);
  return 0;
}

}  // namespace portlog::cli
