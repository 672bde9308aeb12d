// Streams beside the exported decoders' call-again loop, over the same
// workloads in the same chunks, and streams on N threads at once.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "by_turns.h"
#include "portlog.h"
#include "samples.h"
#include "workloads.h"

namespace portlog::bench {
namespace {

constexpr size_t kChunk = 65536;

void BM_LegacyLoop(benchmark::State& state, const char* protocol) {
  const std::vector<uint8_t>& bytes = workload(protocol);
  load_trace_table();
  uint64_t entries = 0;
  for (auto _ : state) {
    pyCommonlogInit();
    entries += decode_stream(protocol, bytes, kChunk);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
  state.counters["entries_per_s"] =
      benchmark::Counter(double(entries), benchmark::Counter::kIsRate);
}

void BM_Stream(benchmark::State& state, const char* protocol) {
  const std::vector<uint8_t>& bytes = workload(protocol);
  std::vector<uint64_t> batch(PORTLOG_BATCH_MIN_SIZE / 8);
  uint64_t entries = 0;
  for (auto _ : state) entries += stream_decode(protocol_id(protocol), bytes, batch);
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
  state.counters["entries_per_s"] =
      benchmark::Counter(double(entries), benchmark::Counter::kIsRate);
}

// The exported decoder's call-again loop and a stream over the same bytes,
// by turns: `ratio` is the loop's time over the stream's, so above 1 the
// stream is the faster.
void BM_StreamVsLegacy(benchmark::State& state, const char* protocol) {
  const std::vector<uint8_t>& bytes = workload(protocol);
  load_trace_table();
  std::vector<uint64_t> batch(PORTLOG_BATCH_MIN_SIZE / 8);
  uint64_t legacy = 0, stream = 0;
  by_turns(
      state, double(bytes.size()) / 1e3,
      [&] {
        pyCommonlogInit();
        legacy = decode_stream(protocol, bytes, kChunk);
      },
      [&] { stream = stream_decode(protocol_id(protocol), bytes, batch); });
  if (legacy != stream) state.SkipWithError("the stream and the loop decode different entries");
  state.counters["entries"] = double(stream);
}

// N streams on N threads, each over its own copy of the diag workload.
void BM_StreamThreads(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const std::vector<std::vector<uint8_t>> copies(n, workload("diag"));
  std::vector<std::vector<uint64_t>> batches(n, std::vector<uint64_t>(PORTLOG_BATCH_MIN_SIZE / 8));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        benchmark::DoNotOptimize(stream_decode(PORTLOG_PROTOCOL_DIAG, copies[i], batches[i]));
      });
    for (std::thread& t : threads) t.join();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * n * copies[0].size()));
}

const bool registered = [] {
  for (const char* p : {"common", "soc", "host", "diag"}) {
    benchmark::RegisterBenchmark((std::string("BM_LegacyLoop/") + p).c_str(), BM_LegacyLoop, p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_Stream/") + p).c_str(), BM_Stream, p)
        ->Unit(benchmark::kMillisecond);
    min_time(benchmark::RegisterBenchmark((std::string("BM_StreamVsLegacy/") + p).c_str(),
                                          BM_StreamVsLegacy, p),
             3)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_StreamThreads", BM_StreamThreads)
      ->Arg(1)
      ->Arg(2)
      ->Arg(4)
      ->Arg(8)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
}  // namespace portlog::bench
