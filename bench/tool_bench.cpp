// portlog decode's own work beside the stream API alone (BM_Stream, in the
// same run over the same workloads in the same chunks): the records decoded
// and shown as text lines or JSON objects, as the tool does for each read;
// and the same timed by turns, against the stream API and jsonl against text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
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

// One pass of what the tool does for each read of the workload; returns the
// bytes it hands to write(2).
uint64_t tool_pass(const char* protocol, const cli::View& view, cli::RenderArea& out,
                   cli::RenderArea& diagnostics) {
  const std::vector<uint8_t>& bytes = workload(protocol);
  cli::InputDecoder d(cli::protocol_of(protocol), tool_table(), view);
  uint64_t written = 0;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const size_t n = std::min(kChunk, bytes.size() - at);
    d.feed(bytes.data() + at, n, at + n == bytes.size(), 0, out, diagnostics);
    written += out.size() + diagnostics.size();
    benchmark::DoNotOptimize(out.data());
    out.clear();
    diagnostics.clear();
  }
  return written;
}

// The view of decode --format FORMAT: without --diagnostics, the
// diagnostics' lines are made for standard error only with text output.
cli::View view_of(cli::Format format) {
  cli::View view;
  view.format = format;
  view.diagnostic_lines = format == cli::Format::kText;
  return view;
}

void BM_ToolDecode(benchmark::State& state, const char* protocol, cli::Format format) {
  const cli::View view = view_of(format);
  cli::RenderArea out, diagnostics;
  uint64_t written = 0;
  for (auto _ : state) written += tool_pass(protocol, view, out, diagnostics);
  state.SetBytesProcessed(int64_t(state.iterations() * workload(protocol).size()));
  state.counters["output_per_s"] = benchmark::Counter(double(written), benchmark::Counter::kIsRate);
}

// By turns: the tool's pass in `format` and the stream API alone
// (stream_decode, BM_Stream's pass). `ratio` is the tool's time over the
// stream's: the tool's throughput is 1 / ratio of the stream's.
void BM_ToolVsStream(benchmark::State& state, const char* protocol, cli::Format format) {
  const std::vector<uint8_t>& bytes = workload(protocol);
  const cli::View view = view_of(format);
  cli::RenderArea out, diagnostics;
  std::vector<uint64_t> batch(PORTLOG_BATCH_MIN_SIZE / 8);
  by_turns(
      state, double(bytes.size()), [&] { tool_pass(protocol, view, out, diagnostics); },
      [&] { stream_decode(protocol_id(protocol), bytes, batch); });
}

// By turns: the tool's pass with jsonl output and with text output. `ratio`
// is jsonl's time over text's: jsonl's throughput is 1 / ratio of text's.
void BM_JsonlVsText(benchmark::State& state, const char* protocol) {
  const cli::View jsonl = view_of(cli::Format::kJsonl), text = view_of(cli::Format::kText);
  cli::RenderArea out, diagnostics;
  by_turns(
      state, double(workload(protocol).size()),
      [&] { tool_pass(protocol, jsonl, out, diagnostics); },
      [&] { tool_pass(protocol, text, out, diagnostics); });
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
  cli::RenderArea out, diagnostics;
  std::string blocks;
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
  for (const char* p : {"common", "soc", "host", "diag"}) {
    for (const auto& [name, format] :
         {std::pair{"text", cli::Format::kText}, std::pair{"jsonl", cli::Format::kJsonl}})
      min_time(
          benchmark::RegisterBenchmark((std::string("BM_ToolVsStream/") + p + "/" + name).c_str(),
                                       BM_ToolVsStream, p, format),
          3)
          ->Unit(benchmark::kMillisecond);
    min_time(benchmark::RegisterBenchmark((std::string("BM_JsonlVsText/") + p).c_str(),
                                          BM_JsonlVsText, p),
             3)
        ->Unit(benchmark::kMillisecond);
  }
  for (const char* p : {"common", "soc", "host", "diag"})
    benchmark::RegisterBenchmark((std::string("BM_CaptureCost/") + p).c_str(), BM_CaptureCost, p)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
}  // namespace portlog::bench
