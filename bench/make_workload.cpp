// Writes a benchmark workload as a plain capture, with the trace catalogue
// it names, for the benchmarks that run the portlog tool itself:
//   portlog_workload PROTOCOL BYTES OUT [CATALOGUE.csv]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "samples.h"
#include "trace_db.h"

namespace {

bool write_file(const std::string& path, const void* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: portlog_workload common|soc|host|diag BYTES OUT [CATALOGUE.csv]\n", stderr);
    return 2;
  }
  const auto stream = portlog::encode::workload(argv[1], 1, std::strtoull(argv[2], nullptr, 10));
  if (!write_file(argv[3], stream.data(), stream.size())) {
    std::perror(argv[3]);
    return 2;
  }
  if (argc > 4) {
    std::vector<portlog::cli::TraceText> entries;
    for (const auto& [id, text] : portlog::encode::trace_catalogue(1))
      entries.push_back({id, text});
    const std::string csv = portlog::cli::format_trace_db(entries);
    if (!write_file(argv[4], csv.data(), csv.size())) {
      std::perror(argv[4]);
      return 2;
    }
  }
  return 0;
}
