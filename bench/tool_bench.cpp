// portlog decode's own work beside the stream API alone (BM_Stream, in the
// same run over the same workloads in the same chunks): the records decoded
// and shown as text lines or JSON objects, as the tool does for each read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "by_turns.h"
#include "input_decoder.h"
#include "pcapng.h"
#include "platform.h"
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

// What --save-raw FILE.pcapng adds to each read, by turns with the same
// decoding without it: the read's blocks, the raw records' stamps kept and
// their block, written to a file (in the page cache, as a live run's).
// `ratio` is the decoding with the capture over the decoding alone.
void BM_CaptureCost(benchmark::State& state, const char* protocol) {
  const std::vector<uint8_t>& bytes = workload(protocol);
  const std::string path = "portlog_bench_capture.pcapng";
  std::remove(path.c_str());
  const int fd = cli::create_new_file(path, cli::FileMeta{});
  if (fd < 0) {
    state.SkipWithError("cannot write the capture");
    return;
  }
  std::string out, diagnostics, blocks;
  auto pass = [&](bool capture) {
    cli::InputDecoder d(cli::protocol_of(protocol), tool_table(), cli::View{});
    std::vector<cli::pcapng::Stamp> stamps;
    if (capture) {
      cli::rewind_descriptor(fd);
      cli::pcapng::section_header(blocks, "portlog bench");
      d.stamps(cli::InputDecoder::Stamps::kKeep, &stamps);
    }
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
      const size_t n = std::min(kChunk, bytes.size() - at);
      if (capture) cli::pcapng::read_blocks(blocks, 0, int64_t(at), bytes.data() + at, n);
      d.feed(bytes.data() + at, n, at + n == bytes.size(), 0, out, diagnostics);
      if (capture && !stamps.empty()) {
        cli::pcapng::stamps_record(blocks, 0, stamps);
        stamps.clear();
      }
      if (capture && !cli::write_all(fd, blocks.data(), blocks.size()))
        state.SkipWithError("cannot write the capture");
      benchmark::DoNotOptimize(out.data());
      out.clear();
      diagnostics.clear();
      blocks.clear();
    }
  };
  by_turns(
      state, double(bytes.size()), [&] { pass(true); }, [&] { pass(false); });
  cli::close_descriptor(fd);
  std::remove(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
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
  for (const char* p : {"common", "soc", "host", "diag"})
    benchmark::RegisterBenchmark((std::string("BM_CaptureCost/") + p).c_str(), BM_CaptureCost, p)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
}  // namespace portlog::bench
