#include "sample.h"

#include <cstdio>
#include <cstdlib>

#include "platform.h"
#include "samples.h"

namespace portlog::cli {

int make_sample_command(const std::vector<std::string>& args) {
  std::string protocol, out_path;
  uint64_t seed = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--protocol" || a == "--seed") && i + 1 >= args.size())
      return usage_error(a + " needs a value");
    if (a == "--protocol") {
      protocol = args[++i];
    } else if (a == "--seed") {
      char* end = nullptr;
      const std::string& v = args[++i];
      seed = std::strtoull(v.c_str(), &end, 0);
      if (v.empty() || *end != '\0') return usage_error("--seed takes a number");
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else if (out_path.empty()) {
      out_path = a;
    } else {
      return usage_error("more than one output file");
    }
  }
  if (out_path.empty()) return usage_error("make-sample needs an output file");
  encode::ByteVec bytes;
  if (protocol == "common") {
    encode::SampleOptions o;
    o.seed = seed;
    bytes = encode::common_sample(o);
  } else {
    return usage_error("make-sample needs --protocol common|soc|host|diag");
  }
  FILE* f = std::fopen(out_path.c_str(), "wb");
  if (f == nullptr) return failure("cannot write " + out_path);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) return failure("cannot write " + out_path);
  return 0;
}

}  // namespace portlog::cli
