// portlog decode's own work beside the stream API alone (BM_Stream, in the
// same run over the same workloads in the same chunks): the records decoded
// and shown as text lines or JSON objects, as the tool does for each read.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "input_decoder.h"
#include "records.h"
#include "samples.h"
#include "trace_db.h"
#include "workloads.h"

namespace portlog::bench {
namespace {

constexpr size_t kChunk = 65536;  // the tool's reads, and BM_Stream's chunks

const portlog_table* tool_table() {
  static portlog_table* table = [] {
    std::vector<cli::TraceText> entries;
    for (const auto& [id, text] : encode::trace_catalogue(1)) entries.push_back({id, text});
    std::string error;
    return cli::table_of_csv(cli::format_trace_db(entries), "catalogue", error);
  }();
  return table;
}

void BM_ToolDecode(benchmark::State& state, const char* protocol, cli::Format format) {
  const std::vector<uint8_t>& bytes = workload(protocol);
  cli::View view;
  view.format = format;
  std::string out, diagnostics;
  uint64_t written = 0;
  for (auto _ : state) {
    cli::InputDecoder d(cli::protocol_of(protocol), tool_table(), view);
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
      const size_t n = std::min(kChunk, bytes.size() - at);
      d.feed(bytes.data() + at, n, at + n == bytes.size(), 0, out, diagnostics);
      // What the tool hands to write(2) for this read.
      written += out.size() + diagnostics.size();
      benchmark::DoNotOptimize(out.data());
      out.clear();
      diagnostics.clear();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
  state.counters["output_per_s"] = benchmark::Counter(double(written), benchmark::Counter::kIsRate);
}

const bool registered = [] {
  for (const char* p : {"common", "soc", "host", "diag"}) {
    benchmark::RegisterBenchmark((std::string("BM_ToolDecode/") + p + "/text").c_str(),
                                 BM_ToolDecode, p, cli::Format::kText)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_ToolDecode/") + p + "/jsonl").c_str(),
                                 BM_ToolDecode, p, cli::Format::kJsonl)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace portlog::bench
