// Streams beside the exported decoders' call-again loop, over the same
// workloads in the same chunks, and streams on N threads at once.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "by_turns.h"
#include "portlog.h"
#include "samples.h"
#include "workloads.h"

namespace portlog::bench {
namespace {

// Times two ways of decoding a workload held in memory. One is decode_stream, with pyCommonlogInit
// called before each pass; the other is stream_decode, which opens a stream, empties batch after
// batch and closes it again within the pass. Both get the same chunk limit and return a count of
// entries, which BM_StreamVsLegacy compares to show that they did the same work. The streams share
// one trace table, built on first use, while each caller brings its own batch buffer. Registration
// happens during static initialization.
constexpr size_t kChunk = 65536;

// Any name other than the first three gives the diag protocol, so a misspelt name is not reported.
uint32_t protocol_id(const std::string& p) {
  return p == "common" ? PORTLOG_PROTOCOL_COMMON
         : p == "soc"  ? PORTLOG_PROTOCOL_SOC
         : p == "host" ? PORTLOG_PROTOCOL_HOST
                       : PORTLOG_PROTOCOL_DIAG;
}

// Built once, on the first call; the language makes that initialization thread-safe, so threads
// may call this together.
portlog_table* workload_table() {
  static portlog_table* table = [] {
    // Static so that the text pointers put into the entries stay valid for the rest of the run.
    static const auto catalogue = encode::trace_catalogue(1);
    std::vector<portlog_trace_entry> entries;
    for (const auto& [id, text] : catalogue)
      entries.push_back({id, uint32_t(text.size()), text.c_str()});
    portlog_table* t = nullptr;
    portlog_table_create(entries.data(), uint32_t(entries.size()), &t, nullptr);
    return t;
  }();
  return table;
}

// Decodes the whole stream with a stream object in chunks of kChunk bytes,
// reading every record's head as a caller does; returns the entries (the
// records other than diagnostics).
uint64_t stream_decode(uint32_t protocol, const std::vector<uint8_t>& bytes,
                       std::vector<uint64_t>& batch) {
  portlog_stream* s = nullptr;
  portlog_stream_open(protocol, workload_table(), &s);
  uint64_t entries = 0;
  // The decoder takes the capacity in bytes, while the batch is a vector of 8-byte words, which
  // keeps its start aligned to 8.
  const uint32_t size = uint32_t(batch.size() * 8);
  portlog_decode_result r = {};
  // Input can run out while records are still waiting, so the loop goes on with n = 0 until `more`
  // clears. If each chunk is taken whole, 150000 bytes go in as 65536, 65536 and 18928.
  for (size_t at = 0; at < bytes.size() || r.more;) {
    const uint32_t n = uint32_t(std::min(kChunk, bytes.size() - at));
    portlog_stream_decode(s, bytes.data() + at, n, 0, batch.data(), size, &r);
    // Advances by what was taken, not by n: bytes left over are offered again at the start of the
    // next chunk.
    at += r.taken;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(batch.data());
    // Each record's own size leads to the next: with records of 24 and 40 bytes, `used` goes 0,
    // 24, 64 and stops at written = 64. The walk needs nonzero sizes that add up to `written`.
    for (uint32_t used = 0; used < r.written;) {
      uint32_t size;
      uint16_t kind;
      // Copied out with memcpy, which needs neither alignment nor a portlog_entry object at that
      // place.
      std::memcpy(&size, p + used + offsetof(portlog_entry, size), sizeof size);
      std::memcpy(&kind, p + used + offsetof(portlog_entry, kind), sizeof kind);
      entries += kind != PORTLOG_ENTRY_DIAGNOSTIC;
      used += size;
    }
  }
  portlog_stream_close(s);
  return entries;
}

void BM_LegacyLoop(benchmark::State& state, const char* protocol) {
  const std::vector<uint8_t>& bytes = workload(protocol);
  load_trace_table();
  uint64_t entries = 0;
  for (auto _ : state) {
    // Inside the timed loop, so its cost counts as part of every pass.
    pyCommonlogInit();
    entries += decode_stream(protocol, bytes, kChunk);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
  state.counters["entries_per_s"] =
      benchmark::Counter(double(entries), benchmark::Counter::kIsRate);
}

void BM_Stream(benchmark::State& state, const char* protocol) {
  const std::vector<uint8_t>& bytes = workload(protocol);
  // Allocated once and reused, which keeps the allocation out of the timing.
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
        // Assigned, not added up, so the check below compares one pass of each side however many
        // passes were run.
        legacy = decode_stream(protocol, bytes, kChunk);
      },
      [&] { stream = stream_decode(protocol_id(protocol), bytes, batch); });
  if (legacy != stream) state.SkipWithError("the stream and the loop decode different entries");
  state.counters["entries"] = double(stream);
}

// N streams on N threads, each over its own copy of the diag workload.
void BM_StreamThreads(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  // One copy of the input and one batch per thread, so the threads share no buffer that is
  // written.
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
  // Counts every thread's copy: 4 threads process four times the workload per iteration.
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
  // Measured in real time because the decoding runs on other threads, whose work the main thread's
  // CPU time would miss.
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
