#include "sample.h"

#include <cstdio>

#include "args.h"
#include "platform.h"
#include "samples.h"
#include "trace_db.h"

namespace portlog::cli {
namespace {

// Writes the whole file, or removes what it could not finish.
bool write_file(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  const bool ok = std::fclose(f) == 0 && written;
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace

std::string catalogue_path(const std::string& out) {
  const size_t slash = out.find_last_of("/\\");
  const size_t dot = out.find_last_of('.');
  const bool extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (extension ? out.substr(0, dot) : out) + ".csv";
}

int make_sample_command(const std::vector<std::string>& args) {
  std::string protocol, out_path, catalogue_out;
  encode::SampleOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--protocol" || a == "--seed" || a == "--trace-db") && i + 1 >= args.size())
      return usage_error(a + " needs a value");
    if (a == "--protocol") {
      protocol = args[++i];
    } else if (a == "--seed") {
      if (!parse_number(args[++i], UINT64_MAX, o.seed))
        return usage_error("--seed takes a decimal or 0x-hex number of 64 bits");
    } else if (a == "--trace-db") {
      catalogue_out = args[++i];
    } else if (a == "--no-damage") {
      o.damage = false;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a + " for make-sample");
    } else if (out_path.empty()) {
      out_path = a;
    } else {
      return usage_error("make-sample takes one output file");
    }
  }
  const bool traced = protocol == "host" || protocol == "diag";
  if (protocol != "common" && protocol != "soc" && !traced)
    return usage_error("make-sample needs --protocol common|soc|host|diag");
  if (out_path.empty()) return usage_error("make-sample needs an output file");
  if (!catalogue_out.empty() && !traced)
    return usage_error("--trace-db is for the host and diag protocols");
  if (traced && catalogue_out.empty()) catalogue_out = catalogue_path(out_path);
  if (traced && catalogue_out == out_path)
    return usage_error("the catalogue would overwrite " + out_path + "; name it with --trace-db");

  // The catalogue that the sample's trace identifiers name comes from the same seed.
  o.catalogue_seed = o.seed;
  const encode::ByteVec bytes = protocol == "common" ? encode::common_sample(o)
                                : protocol == "soc"  ? encode::soc_sample(o)
                                : protocol == "host" ? encode::host_sample(o)
                                                     : encode::diag_sample(o);
  if (!write_file(out_path, bytes.data(), bytes.size())) return failure("cannot write " + out_path);
  if (traced) {
    std::vector<TraceText> entries;
    for (const auto& [id, text] : encode::trace_catalogue(o.catalogue_seed))
      entries.push_back({id, text});
    const std::string csv = format_trace_db(entries);
    if (!write_file(catalogue_out, csv.data(), csv.size())) {
      std::remove(out_path.c_str());  // no capture without its catalogue
      return failure("cannot write " + catalogue_out);
    }
  }
  return 0;
}

}  // namespace portlog::cli
