// portlog_bench: the library's throughput beside the machine's limits.
//
// Each library figure has a baseline over the same bytes in the same run:
// each decoder's practical limit (limits.h), memchr + memcpy and a bare
// escape-removal loop for framing, a bare CRC loop for the SoC check, bare
// snprintf calls for rendering, a bare binary search for the trace table and
// a bare LzmaEncode for compression. bench/ratios.py prints them side by side.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "by_turns.h"
#include "core/buffers.h"
#include "core/framer.h"
#include "core/scan.h"
#include "encode.h"
#include "host/host_packet.h"
#include "limits.h"
#include "portlog.h"
#include "samples.h"
#include "soclog/soc_frame.h"
#include "table/trace_table.h"
#include "workloads.h"

#if defined(__has_include)
#if __has_include("LzmaEnc.h")
#include "LzmaEnc.h"
#endif
#endif

namespace portlog::bench {
namespace {

// Each name selects a workload and a decoder, and register_all also appends it to the benchmark's
// name, giving BM_Decode/soc and the like.
const char* const kProtocols[] = {"common", "soc", "host", "diag"};
// Bytes handed to the decoder per call, from 64 bytes, where the cost of each call weighs most, to
// 1 MiB. register_all passes them as Arg, and BM_Decode reads them back through range(0).
const size_t kChunks[] = {64, 4096, 65536, 1 << 20};

// ---------------------------------------------------------------- decoding

void BM_Decode(benchmark::State& state, const char* protocol) {
  const std::vector<uint8_t>& stream = workload(protocol);
  const size_t chunk = size_t(state.range(0));
  // Loaded ahead of the loop, so reading the table is not part of the measured time.
  load_trace_table();
  uint64_t entries = 0;
  for (auto _ : state) {
    // Inside the timed loop: each pass begins with the init call, whose cost is therefore part of
    // the figure.
    pyCommonlogInit();
    entries += decode_stream(protocol, stream, chunk);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
  // entries adds up over all iterations, and kIsRate divides the sum by the measured time, so the
  // counter does not depend on how many passes ran.
  state.counters["entries_per_s"] =
      benchmark::Counter(double(entries), benchmark::Counter::kIsRate);
  state.counters["stream_MiB"] = double(stream.size()) / (1 << 20);
}

// Framing alone: the frames found and unescaped, nothing checked or rendered.
class FramingRun {
 public:
  // Only a reference to the workload is kept, and s_ points into this object through its sink, so
  // a FramingRun must stay where it was built.
  explicit FramingRun(const char* protocol) : stream_(workload(protocol)) {
    const bool soc = std::strcmp(protocol, "soc") == 0;
    const bool diag = std::strcmp(protocol, "diag") == 0;
    // The order is flag, escape, the code that stands for the flag and the code that stands for
    // the escape. A 0xA5 inside a soc frame thus travels as A6 01 and a 0xA6 as A6 02, while diag
    // sends 0x7E as 7D 5E. Any other name gets the codes 02 and 01.
    framing_ = {{uint8_t(soc ? 0xA5 : 0x7E), uint8_t(soc ? 0xA6 : 0x7D),
                 uint8_t(soc    ? 0x01
                         : diag ? 0x5E
                                : 0x02),
                 uint8_t(soc    ? 0x02
                         : diag ? 0x5D
                                : 0x01)},
                "",
                ""};
    // The sink is set before the first framer call, so whatever the framer reports ends in empty
    // methods and no printing enters the framing time.
    s_.sink = &silent_;
    buffer_recreate(&s_.rx, kBufferCapacity);
    buffer_recreate(&s_.frame, kBufferCapacity);
  }
  // Gives back the two buffers the constructor created. The sink needs no release, as it is a
  // member.
  ~FramingRun() {
    buffer_release(&s_.rx);
    buffer_release(&s_.frame);
  }
  size_t bytes() const { return stream_.size(); }

  // One pass over the stream in 64 KiB chunks; returns the frames found.
  uint64_t run() {
    const size_t chunk = 65536;
    // Counts this pass only, but s_ is not reset between passes: bytes still waiting at the end of
    // one pass stand in front of the next.
    uint64_t frames = 0;
    for (size_t at = 0; at < stream_.size(); at += chunk) {
      // The last chunk is cut to what is left: a stream of 100000 bytes is appended as 65536 and
      // then 34464.
      prvBufferAppend(&s_.rx, stream_.data() + at, uint32_t(std::min(chunk, stream_.size() - at)));
      // Takes out every frame that is complete before more is appended. Any step other than kFrame
      // or kContinue ends the draining, and the loop goes on to the next chunk.
      for (;;) {
        framer_begin(s_, framing_);
        Frame frame;
        FrameStep step;
        // The body is empty because framer_step does the work itself. It is called until it
        // reports something other than kContinue.
        while ((step = framer_step(s_, framing_, frame)) == FrameStep::kContinue) {
        }
        if (step != FrameStep::kFrame) break;
        ++frames;
      }
    }
    return frames;
  }

 private:
  struct Silent final : DiagnosticSink {
    void line(const Line&, const char*, const uint64_t*) override {}
    void silent_drop(uint32_t, uint64_t) override {}
  } silent_;
  const std::vector<uint8_t>& stream_;
  FlagFraming framing_;
  StreamState s_;
};

void BM_Framing(benchmark::State& state, const char* protocol) {
  FramingRun framing(protocol);
  uint64_t frames = 0;
  for (auto _ : state) frames += framing.run();
  state.SetBytesProcessed(int64_t(state.iterations() * framing.bytes()));
  benchmark::DoNotOptimize(frames);
}

// The byte scans' portable form (memchr and memcpy) by turns with the form
// this processor runs (SSE2 or AVX2): framing alone, and a whole decoder at
// 64 KiB chunks. The ratio is the portable form's time over the other's.
void BM_FramingScanForms(benchmark::State& state, const char* protocol) {
  FramingRun framing(protocol);
  uint64_t frames = 0;
  by_turns(
      state, double(framing.bytes()) / (1 << 20),
      [&] {
        // The form is chosen inside the timed pass, but only once per pass over the whole stream,
        // so the switch hardly weighs on the result.
        use_scan_form(&scan_forms().front());
        frames += framing.run();
      },
      [&] {
        use_scan_form(nullptr);
        frames += framing.run();
      });
  // The choice outlives this function, so it is put back for the benchmarks that follow. It also
  // has to come before SetLabel, which reads the name of the form in force.
  use_scan_form(nullptr);
  state.SetLabel(scan_form().name);
  benchmark::DoNotOptimize(frames);
}

void BM_DecodeScanForms(benchmark::State& state, const char* protocol) {
  const std::vector<uint8_t>& stream = workload(protocol);
  load_trace_table();
  uint64_t entries = 0;
  // Both sides go through this one lambda and differ only in the form. The form is set first, so
  // that the init call and the whole decode run under it.
  const auto decode = [&](const ScanForm* form) {
    use_scan_form(form);
    pyCommonlogInit();
    entries += decode_stream(protocol, stream, 65536);
  };
  by_turns(
      state, double(stream.size()) / (1 << 20), [&] { decode(&scan_forms().front()); },
      [&] { decode(nullptr); });
  use_scan_form(nullptr);
  state.SetLabel(scan_form().name);
  benchmark::DoNotOptimize(entries);
}

// ---------------------------------------------------------------- baselines

// The limit for framing: find each flag, copy what lies between.
void BM_BareMemchrMemcpy(benchmark::State& state, const char* protocol) {
  const std::vector<uint8_t>& stream = workload(protocol);
  const uint8_t flag = std::strcmp(protocol, "soc") == 0 ? 0xA5 : 0x7E;
  // Static, so 64 KiB do not go on the stack. Each run is copied to the start of it, over the one
  // before.
  static uint8_t frame[1 << 16];
  for (auto _ : state) {
    const uint8_t* p = stream.data();
    const uint8_t* end = p + stream.size();
    while (p < end) {
      const void* hit = std::memchr(p, flag, size_t(end - p));
      // With no flag left, the remainder of the stream counts as the last run, and the step past
      // it ends the loop.
      const uint8_t* q = hit ? static_cast<const uint8_t*>(hit) : end;
      // A run longer than the 65536 bytes of frame is cut to fit. Two flags side by side give a
      // run of zero bytes and copy nothing.
      std::memcpy(frame, p, std::min<size_t>(size_t(q - p), sizeof frame));
      benchmark::DoNotOptimize(frame);
      p = q + 1;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
}

// A bare escape-removal loop over the stream: flags close frames, escapes
// are translated.
void BM_BareUnescape(benchmark::State& state, const char* protocol) {
  const std::vector<uint8_t>& stream = workload(protocol);
  const bool soc = std::strcmp(protocol, "soc") == 0;
  const uint8_t flag = soc ? 0xA5 : 0x7E, escape = soc ? 0xA6 : 0x7D;
  // The byte that follows an escape when the original was the flag. Any other byte after an escape
  // is taken to mean the escape itself, so the second code is not needed here.
  const uint8_t flag_code = soc ? 0x01 : std::strcmp(protocol, "diag") == 0 ? 0x5E : 0x02;
  static uint8_t frame[1 << 16];
  uint64_t frames = 0;
  for (auto _ : state) {
    size_t w = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
      const uint8_t b = stream[i];
      if (b == flag) {
        // Adds one only when bytes came since the last flag, so a closing flag followed directly
        // by an opening one is not counted as a frame: 7E a 7E 7E b 7E gives 2.
        frames += w != 0;
        w = 0;
      } else if (b == escape && i + 1 < stream.size()) {
        // Takes two input bytes for one output byte: for diag, 7D 5E becomes 7E and 7D 5D becomes
        // 7D. An escape that is the very last byte of the stream has no partner and falls to the
        // plain branch. The mask wraps the index at 65536, which keeps writes inside frame however
        // long the run is.
        frame[w++ & 0xFFFF] = stream[++i] == flag_code ? flag : escape;
      } else {
        frame[w++ & 0xFFFF] = b;
      }
    }
    benchmark::DoNotOptimize(frame);
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
}

// CRC-16/ARC over the SoC stream, bit by bit (the bare loop) and as the library computes it.
void BM_BareCrc16Bitwise(benchmark::State& state) {
  const std::vector<uint8_t>& stream = workload("soc");
  for (auto _ : state) {
    uint16_t crc = 0;
    for (const uint8_t b : stream) {
      crc ^= b;
      // One bit a turn, lowest first; 0xA001 is the polynomial 0x8005 with its bits reversed. From
      // 0, the single byte 0x01 goes through A001, F001, D801, CC01, C601, C301 and C181 to C0C1.
      for (int k = 0; k < 8; ++k) crc = uint16_t((crc >> 1) ^ ((crc & 1) ? 0xA001 : 0));
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
}

void BM_Crc16(benchmark::State& state) {
  const std::vector<uint8_t>& stream = workload("soc");
  for (auto _ : state) {
    uint16_t crc = 0;
    // prvCrc16 takes its length as a uint16_t, so the stream cannot go in whole and is cut into
    // blocks of 32768. The exclusive-or of the block results is not the CRC of the stream; it only
    // makes use of every result.
    for (size_t at = 0; at < stream.size(); at += 32768)
      crc ^= prvCrc16(stream.data() + at, uint16_t(std::min<size_t>(32768, stream.size() - at)));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
}

// A decoder (at 64 KiB chunks, as BM_Decode) by turns with its practical
// limit over the same stream (limits.h): ns per entry of each.
void BM_DecodeVsLimit(benchmark::State& state, const char* protocol) {
  load_trace_table();
  // The constructor prepares the entries and compares its own output with the decoder's, all
  // before timing starts.
  const DecodeLimit limit(protocol);
  // A limit that does not reproduce the decoder's output would make the ratio meaningless, so the
  // benchmark is reported as an error instead of timed.
  if (!limit.error().empty()) {
    state.SkipWithError(limit.error().c_str());
    return;
  }
  const std::vector<uint8_t>& stream = workload(protocol);
  // Entry counts from one side and rendered bytes from the other are mixed here. The sum has no
  // meaning and only keeps both results in use.
  uint64_t sink = 0;
  // The decoder goes first and the limit second, so ratio says how many times the limit's time the
  // decoder takes. Dividing by the entries turns both times into ns per entry.
  by_turns(
      state, double(limit.entries()),
      [&] {
        pyCommonlogInit();
        sink += decode_stream(protocol, stream, 65536);
      },
      [&] { sink += limit.run(); });
  benchmark::DoNotOptimize(sink);
  state.counters["entries"] = double(limit.entries());
}

// The SoC CRC at the workload's frame-size mix: each frame body on its own,
// as the decoder checks it, over the first 512 KiB of frames (they stay in
// the cache, as a frame just unescaped does).
const std::vector<std::vector<uint8_t>>& crc_mix() {
  static const std::vector<std::vector<uint8_t>> mix = [] {
    std::vector<std::vector<uint8_t>> m;
    size_t total = 0;
    for (const auto& b : soc_crc_blocks()) {
      // The size is tested before a block is added, so the last block may carry the total past 512
      // KiB.
      if (total >= (512u << 10)) break;
      m.push_back(b);
      total += b.size();
    }
    return m;
  }();
  return mix;
}

void BM_Crc16Mix(benchmark::State& state) {
  const auto& mix = crc_mix();
  size_t bytes = 0;
  for (const auto& b : mix) bytes += b.size();
  // Takes a plain function pointer, so both implementations are called through the same kind of
  // indirect call for each block.
  const auto over_mix = [&](uint16_t (*crc16)(const uint8_t*, uint16_t)) {
    uint16_t crc = 0;
    // The length is narrowed to 16 bits, so a block has to be shorter than 65536 bytes.
    for (const auto& b : mix) crc ^= crc16(b.data(), uint16_t(b.size()));
    benchmark::DoNotOptimize(crc);
  };
  // Captures nothing and therefore converts to the function pointer that over_mix expects.
  const auto tables = [](const uint8_t* b, uint16_t n) { return crc16_tables(b, n); };
  by_turns(
      state, double(mix.size()), [&] { over_mix(prvCrc16); }, [&] { over_mix(tables); });
  state.counters["frames"] = double(mix.size());
  state.counters["mean_bytes"] = double(bytes) / double(mix.size());
}

// The host check byte over packet-sized blocks: the library's word-at-a-time
// exclusive-or beside a byte loop and two 16-byte accumulators taking 32
// bytes a step.
const std::vector<uint8_t>& xor_block() {
  // At most the first 8192 bytes of the host workload, copied once and shared by the three
  // exclusive-or benchmarks so that they read the same memory.
  static const std::vector<uint8_t> block(
      workload("host").begin(),
      workload("host").begin() + std::min<size_t>(workload("host").size(), 8192));
  return block;
}

void BM_XorCheck(benchmark::State& state) {
  const std::vector<uint8_t>& b = xor_block();
  for (auto _ : state) benchmark::DoNotOptimize(prvXorCheck(b.data(), uint32_t(b.size())));
  state.SetBytesProcessed(int64_t(state.iterations() * b.size()));
}

void BM_BareXorBytes(benchmark::State& state) {
  const std::vector<uint8_t>& b = xor_block();
  for (auto _ : state) {
    uint8_t x = 0;
    for (const uint8_t v : b) x ^= v;
    benchmark::DoNotOptimize(x);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * b.size()));
}

void BM_BareXor32(benchmark::State& state) {
  const std::vector<uint8_t>& b = xor_block();
  for (auto _ : state) {
    uint8_t acc1[16] = {}, acc2[16] = {};
    size_t i = 0;
    // Whole steps of 32 bytes only. A block of 100 bytes takes three steps, up to 96, and leaves
    // four bytes for the last loop.
    for (; i + 32 <= b.size(); i += 32)
      for (int k = 0; k < 16; ++k) {
        acc1[k] ^= b[i + size_t(k)];
        acc2[k] ^= b[i + 16 + size_t(k)];
      }
    uint8_t x = 0;
    // Exclusive-or does not depend on order, so folding the 32 lanes into one byte and adding the
    // tail gives the same check byte as BM_BareXorBytes.
    for (int k = 0; k < 16; ++k) x ^= uint8_t(acc1[k] ^ acc2[k]);
    for (; i < b.size(); ++i) x ^= b[i];
    benchmark::DoNotOptimize(x);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * b.size()));
}

// ---------------------------------------------------------------- rendering

struct Conversion {
  // The label shown beside the timing, since the benchmark's own name carries only the index.
  const char* name;
  const char* format;
  // The argument as the library reads it, already encoded, so that building it is not timed.
  encode::ByteVec args;
  // Formats the same value with snprintf. The value stands once here and once in args, and the two
  // have to change together.
  int (*reference)(char*, const char*);
};

const std::vector<Conversion>& conversions() {
  // Built once; a position in this list is the Arg of both BM_Render and BM_BareSnprintf, so equal
  // numbers in the report belong together. The references write at most 128 bytes, the size of the
  // caller's buffer. The huge width row therefore uses %127d as its reference, which just fills
  // that buffer, and mentions f only so that the parameter is used.
  static const std::vector<Conversion> list = {
      {"d", "%d", encode::ArgBlock().u32(uint32_t(-123456)),
       [](char* b, const char* f) { return std::snprintf(b, 128, f, -123456); }},
      {"5u", "%5u", encode::ArgBlock().u32(4242),
       [](char* b, const char* f) { return std::snprintf(b, 128, f, 4242u); }},
      {"08x", "%08x", encode::ArgBlock().u32(0xBEEF),
       [](char* b, const char* f) { return std::snprintf(b, 128, f, 0xBEEFu); }},
      {"llu", "%llu", encode::ArgBlock().u64(123456789012345ull),
       [](char* b, const char* f) { return std::snprintf(b, 128, f, 123456789012345ull); }},
      {"f", "%f", encode::ArgBlock().f64(-1234.5678),
       [](char* b, const char* f) { return std::snprintf(b, 128, f, -1234.5678); }},
      {".2f", "%.2f", encode::ArgBlock().f64(3.14159),
       [](char* b, const char* f) { return std::snprintf(b, 128, f, 3.14159); }},
      {"g", "%g", encode::ArgBlock().f64(6.02e23),
       [](char* b, const char* f) { return std::snprintf(b, 128, f, 6.02e23); }},
      {"s", "%s", encode::ArgBlock().text("attach"),
       [](char* b, const char* f) { return std::snprintf(b, 128, f, "attach"); }},
      {"c", "%c", encode::ArgBlock().u32('Z'),
       [](char* b, const char* f) { return std::snprintf(b, 128, f, 'Z'); }},
      {"huge width", "%2147483647d", encode::ArgBlock().u32(5),
       [](char* b, const char* f) { return std::snprintf(b, 128, "%127d", 5) + 0 * int(f[0]); }},
  };
  return list;
}

void BM_Render(benchmark::State& state) {
  const Conversion& c = conversions()[size_t(state.range(0))];
  state.SetLabel(c.name);
  static char out[PORTLOG_TEXT_CAPACITY];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        prvDiagTrace(c.format, 0, c.args.data(), uint32_t(c.args.size()), out, 1));
  }
}

void BM_BareSnprintf(benchmark::State& state) {
  const Conversion& c = conversions()[size_t(state.range(0))];
  state.SetLabel(c.name);
  // The references pass 128 to snprintf as a literal, so this size must not fall below it.
  char out[128];
  for (auto _ : state) benchmark::DoNotOptimize(c.reference(out, c.format));
}

// A whole typical entry: four conversions and text between them.
const char kEntryFormat[] = "rrc state=%s rssi=%d dBm snr=%.2f cell=0x%08x";
void BM_RenderEntry(benchmark::State& state) {
  // The order and types follow kEntryFormat, as nothing in the block names them. The rendered text
  // is "rrc state=connected rssi=-71 dBm snr=12.25 cell=0x001a2b3c", the same as
  // BM_BareSnprintfEntry produces from its literals.
  const encode::ByteVec args =
      encode::ArgBlock().text("connected").u32(uint32_t(-71)).f64(12.25).u32(0x1A2B3C);
  static char out[PORTLOG_TEXT_CAPACITY];
  for (auto _ : state)
    benchmark::DoNotOptimize(
        prvDiagTrace(kEntryFormat, 0, args.data(), uint32_t(args.size()), out, 1));
}

void BM_BareSnprintfEntry(benchmark::State& state) {
  char out[256];
  for (auto _ : state)
    benchmark::DoNotOptimize(
        std::snprintf(out, sizeof out, kEntryFormat, "connected", -71, 12.25, 0x1A2B3Cu));
}

// ---------------------------------------------------------------- trace table

std::vector<uint32_t> probe_ids() {
  std::vector<uint32_t> ids;
  for (const auto& [id, text] : encode::trace_catalogue(1)) ids.push_back(id);
  // A fixed seed: std::mt19937 yields the same sequence everywhere, so BM_TraceLookup and
  // BM_BareBinarySearch ask for the same identifiers in the same order.
  std::mt19937 rng(5);
  std::vector<uint32_t> probes(4096);
  // Picks from the catalogue's own identifiers, so the probes measure hits and not misses. The
  // catalogue must not be empty, as its size is the divisor.
  for (uint32_t& p : probes) p = ids[rng() % ids.size()];
  return probes;
}

void BM_TraceLookup(benchmark::State& state) {
  load_trace_table();
  const std::vector<uint32_t> probes = probe_ids();
  for (auto _ : state)
    for (uint32_t id : probes) benchmark::DoNotOptimize(prvTraceLookup(id));
  // One iteration runs all 4096 probes, so items are counted as single lookups.
  state.SetItemsProcessed(int64_t(state.iterations() * probes.size()));
}

void BM_BareBinarySearch(benchmark::State& state) {
  // lower_bound needs ascending identifiers, and they are used here in the order the catalogue
  // gives them.
  std::vector<uint32_t> ids;
  for (const auto& [id, text] : encode::trace_catalogue(1)) ids.push_back(id);
  const std::vector<uint32_t> probes = probe_ids();
  for (auto _ : state)
    for (uint32_t id : probes)
      benchmark::DoNotOptimize(std::lower_bound(ids.begin(), ids.end(), id));
  state.SetItemsProcessed(int64_t(state.iterations() * probes.size()));
}

// ---------------------------------------------------------------- compression

const std::vector<uint8_t>& zip_block() {
  static const std::vector<uint8_t> block = [] {
    // Works on a copy, since the shared workload must keep its full length for the other
    // benchmarks.
    std::vector<uint8_t> w = workload("common");
    w.resize(std::min<size_t>(w.size(), size_t(1) << 20));
    return w;
  }();
  return block;
}

// Peak heap use of one call: every allocation goes through the counting
// malloc below while the call runs.
std::atomic<int64_t> heap_now{0}, heap_peak{0};
// While false, the allocation hooks below return after this one test, so timed loops do not pay
// for the bookkeeping.
std::atomic<bool> heap_counting{false};

// Both counters are cleared before counting starts, so the peak is measured from the level at
// entry: taking 3 MiB, freeing it and then taking 2 MiB gives 3. The counters are global, so
// allocations of other threads during the call are included and calls must not be nested.
template <typename F>
double peak_mib(F&& call) {
  heap_now = 0;
  heap_peak = 0;
  heap_counting = true;
  call();
  heap_counting = false;
  return double(heap_peak.load()) / (1 << 20);
}

void BM_ZipData(benchmark::State& state) {
  const std::vector<uint8_t>& block = zip_block();
  std::vector<uint8_t> out(block.size() + 5);
  int32_t r = 0;
  for (auto _ : state) r = pyZipData(block.data(), uint32_t(block.size()), out.data());
  state.SetBytesProcessed(int64_t(state.iterations() * block.size()));
  state.counters["ratio"] = double(r) / double(block.size());
  // A further call after the timed loop, so that counting does not slow the passes that are timed.
  state.counters["peak_MiB"] =
      peak_mib([&] { pyZipData(block.data(), uint32_t(block.size()), out.data()); });
  state.counters["block_MiB"] = double(block.size()) / (1 << 20);
}

#ifdef __LZMA_ENC_H
// Compiled only when the LZMA header was found, which its include guard tells. The memory comes
// from malloc, so the counting malloc sees it and peak_MiB can be set beside that of BM_ZipData.
void* bare_alloc(void*, size_t n) {
  return std::malloc(n);
}
void bare_free(void*, void* p) {
  std::free(p);
}
ISzAlloc bare_heap = {bare_alloc, bare_free};

void BM_BareLzmaEncode(benchmark::State& state) {
  const std::vector<uint8_t>& block = zip_block();
  std::vector<uint8_t> out(block.size() + 5);
  auto encode = [&] {
    CLzmaEncProps props;
    // Has to come before the assignments, as it fills in every property with its default.
    LzmaEncProps_Init(&props);
    props.level = 9;
    // A dictionary as large as the block lets a match reach back to the block's first byte.
    props.dictSize = uint32_t(block.size());
    // LZMA packs lc, lp and pb into the first property byte as (pb * 5 + lp) * 9 + lc, here (2 * 5
    // + 1) * 9 + 3 = 102.
    props.lc = 3;
    props.lp = 1;
    props.pb = 2;
    props.fb = 32;
    props.numThreads = 1;
    // Both are read as room and overwritten with the length written, so they are set afresh on
    // each call.
    SizeT dest = block.size(), props_size = 5;
    // The 5 property bytes go to the front of out and the compressed data right behind them, which
    // is why out is 5 bytes longer than the block.
    return LzmaEncode(out.data() + 5, &dest, block.data(), block.size(), &props, out.data(),
                      &props_size, 0, nullptr, &bare_heap, &bare_heap);
  };
  for (auto _ : state) benchmark::DoNotOptimize(encode());
  state.SetBytesProcessed(int64_t(state.iterations() * block.size()));
  state.counters["peak_MiB"] = peak_mib(encode);
}
#endif

void register_all() {
  for (const char* p : kProtocols) {
    auto* b = benchmark::RegisterBenchmark((std::string("BM_Decode/") + p).c_str(), BM_Decode, p);
    // One run for each chunk size, under names such as BM_Decode/soc/4096.
    for (size_t c : kChunks) b->Arg(int64_t(c));
    min_time(b->Unit(benchmark::kMillisecond), 0.2)->UseRealTime();
  }
  for (const char* p : kProtocols) {
    min_time(benchmark::RegisterBenchmark((std::string("BM_DecodeVsLimit/") + p).c_str(),
                                          BM_DecodeVsLimit, p)
                 ->Unit(benchmark::kMillisecond),
             3);
  }
  for (const char* p : kProtocols)
    min_time(benchmark::RegisterBenchmark((std::string("BM_DecodeScanForms/") + p).c_str(),
                                          BM_DecodeScanForms, p)
                 ->Unit(benchmark::kMillisecond),
             3);
  // host is left out: its packets are found by a length field and not by flags, so these
  // flag-based loops have nothing to say about it.
  for (const char* p : {"common", "diag", "soc"}) {
    min_time(benchmark::RegisterBenchmark((std::string("BM_Framing/") + p).c_str(), BM_Framing, p)
                 ->Unit(benchmark::kMillisecond),
             0.2);
    min_time(benchmark::RegisterBenchmark((std::string("BM_FramingScanForms/") + p).c_str(),
                                          BM_FramingScanForms, p)
                 ->Unit(benchmark::kMillisecond),
             2);
    min_time(benchmark::RegisterBenchmark((std::string("BM_BareUnescape/") + p).c_str(),
                                          BM_BareUnescape, p)
                 ->Unit(benchmark::kMillisecond),
             0.2);
    min_time(benchmark::RegisterBenchmark((std::string("BM_BareMemchrMemcpy/") + p).c_str(),
                                          BM_BareMemchrMemcpy, p)
                 ->Unit(benchmark::kMillisecond),
             0.2);
  }
  benchmark::RegisterBenchmark("BM_Crc16", BM_Crc16)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_BareCrc16Bitwise", BM_BareCrc16Bitwise)
      ->Unit(benchmark::kMillisecond);
  min_time(benchmark::RegisterBenchmark("BM_Crc16Mix", BM_Crc16Mix)->Unit(benchmark::kMicrosecond),
           1);
  benchmark::RegisterBenchmark("BM_XorCheck", BM_XorCheck);
  benchmark::RegisterBenchmark("BM_BareXorBytes", BM_BareXorBytes);
  benchmark::RegisterBenchmark("BM_BareXor32", BM_BareXor32);
  // Both benchmarks are registered for each index in turn, so a conversion and its baseline stand
  // on neighbouring lines of the report.
  for (int64_t i = 0; i < int64_t(conversions().size()); ++i) {
    benchmark::RegisterBenchmark("BM_Render", BM_Render)->Arg(i);
    benchmark::RegisterBenchmark("BM_BareSnprintf", BM_BareSnprintf)->Arg(i);
  }
  benchmark::RegisterBenchmark("BM_RenderEntry", BM_RenderEntry);
  benchmark::RegisterBenchmark("BM_BareSnprintfEntry", BM_BareSnprintfEntry);
  benchmark::RegisterBenchmark("BM_TraceLookup", BM_TraceLookup);
  benchmark::RegisterBenchmark("BM_BareBinarySearch", BM_BareBinarySearch);
  // The number of passes is fixed at two, as for the bare encoder, instead of being grown until a
  // minimum time is reached.
  benchmark::RegisterBenchmark("BM_ZipData", BM_ZipData)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
#ifdef __LZMA_ENC_H
  benchmark::RegisterBenchmark("BM_BareLzmaEncode", BM_BareLzmaEncode)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
#endif
}

}  // namespace
}  // namespace portlog::bench

// The counting malloc: glibc's own allocator underneath.
extern "C" {
// glibc's own entry points. The definitions below have to use these, as a call to malloc from
// inside malloc would never end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

static void count(void* p, int64_t sign) {
  using portlog::bench::heap_now;
  using portlog::bench::heap_peak;
  // Null arrives from a failed allocation, from free(nullptr) and from realloc of nothing; none of
  // them changes the heap.
  if (p == nullptr || !portlog::bench::heap_counting) return;
  // Counts the block's usable size, which can be above the size asked for, because free is given
  // only the pointer. The same measure on both sides makes a block cancel out.
  const int64_t now = heap_now += sign * int64_t(malloc_usable_size(p));
  int64_t peak = heap_peak;
  // A failed exchange reloads peak, so the loop ends either when this value is stored or when
  // another thread has stored one at least as high.
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  count(p, 1);
  return p;
}
void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  count(p, 1);
  return p;
}
void* realloc(void* old, size_t n) {
  // The old block is counted out first, because after the call its pointer may no longer be valid
  // and its size could not be asked for.
  count(old, -1);
  void* p = __libc_realloc(old, n);
  count(p, 1);
  return p;
}
void free(void* p) {
  // Counted before the release, while the block's size can still be read.
  count(p, -1);
  __libc_free(p);
}
}

int main(int argc, char** argv) {
  // The library prints its diagnostic lines on standard output: they go to
  // /dev/null, and the benchmark's own report to the real standard output.
  std::fflush(stdout);
  // dup(1) has to run before freopen, which redirects descriptor 1. The copy still refers to the
  // real standard output, and opening it through /proc/self/fd gives a C++ stream on it.
  static std::ofstream report("/proc/self/fd/" + std::to_string(dup(1)));
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  // Only std::cout moves to the saved output; what is printed through the C stream stdout still
  // goes to /dev/null. The report is written through std::cout.
  std::cout.rdbuf(report.rdbuf());

  benchmark::Initialize(&argc, argv);
  // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered by
  // then.
  portlog::bench::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
