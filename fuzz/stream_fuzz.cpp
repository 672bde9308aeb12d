// Streams against the exported decoders on hostile input.
//
// Byte 0 picks the protocol (bits 0-1), the batch area's size (bits 2-3) and
// the byte scans' form of the whole run (bits 4-5);
// the rest is a Chunker input (split codes, then the stream; actions count as
// whole chunks). The exported decoder's call-again loop runs over the chunks,
// and so does a stream: every call must stand for the stream's records, field
// for field, with the same diagnostic texts, and after every call the ledger
// must account for every byte fed. The end of input must leave nothing
// pending. And the input decoded whole, as one run, must hold the same
// entries, rejects and diagnostics of lost bytes as under the cut: only the
// lines that say how the bytes arrived may differ. The whole run scans with
// the form byte 0 picks (the portable one, SSE2 or AVX2 where there), the cut
// with the processor's own.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/scan.h"
#include "equivalence.h"
#include "fuzz_support.h"

using namespace portlog;
using namespace portlog::fuzz;

namespace {

// What the library prints while `fn` runs: standard output is a memory stream.
std::string capture(const std::function<void()>& fn) {
  char* text = nullptr;
  size_t length = 0;
  FILE* memory = open_memstream(&text, &length);
  if (memory == nullptr) std::abort();
  FILE* const saved = stdout;
  stdout = memory;
  fn();
  std::fflush(memory);
  stdout = saved;
  std::fclose(memory);
  std::string out(text, length);
  std::free(text);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t protocol = 1 + (data[0] & 3);
  static const uint32_t kBatchSizes[] = {72, 300, 4096, PORTLOG_BATCH_MIN_SIZE};
  const uint32_t batch = kBatchSizes[(data[0] >> 2) & 3];
  Chunker chunker(data + 1, size - 1);
  const Bytes stream = chunker.stream();
  test::Chunks chunks;
  for (size_t at = 0, n = 0; at < stream.size(); at += n) {
    chunker.next(stream.size() - at, n, false);
    chunks.push_back(n);
  }

  capture([] {
    pyCommonlogInit();
    load_fuzz_table();
  });
  const auto calls = test::legacy_calls(protocol, stream, chunks, capture);
  // Two streams per protocol for the whole run, reset for each input.
  static portlog_stream* streams[4][2];
  for (portlog_stream*& one : streams[protocol - 1]) {
    if (one == nullptr)
      FUZZ_CHECK(portlog_stream_open(protocol, fuzz_table(), &one) == PORTLOG_OK, "open");
    portlog_stream_reset(one);
  }
  portlog_stream* const s = streams[protocol - 1][0];
  portlog_ledger before;
  portlog_stream_ledger(s, &before);
  std::string ledger;
  const auto records = test::stream_records(s, stream, chunks, batch, false, &ledger);
  const std::string difference = test::compare(protocol, calls, records);
  FUZZ_CHECK(difference.empty(), "protocol %u, %zu chunks: %s", protocol, chunks.size(),
             difference.c_str());
  FUZZ_CHECK(ledger.empty(), "ledger: %s", ledger.c_str());

  // The end of input settles everything that is pending.
  auto cut = records;
  for (auto& r : test::stream_records(s, stream, {0}, batch, true, &ledger)) cut.push_back(r);
  portlog_ledger l;
  portlog_stream_ledger(s, &l);
  FUZZ_CHECK(ledger.empty() && l.pending == 0 && l.fed - before.fed == stream.size(),
             "after the end: %s, %llu pending", ledger.c_str(), (unsigned long long)l.pending);

  const auto forms = scan_forms();
  use_scan_form(&forms[((data[0] >> 4) & 3) % forms.size()]);
  const auto whole =
      test::stream_records(streams[protocol - 1][1], stream, {stream.size()}, batch, true, &ledger);
  use_scan_form(nullptr);
  const std::string held = test::compare_held(cut, whole);
  FUZZ_CHECK(ledger.empty() && held.empty(), "protocol %u, %zu chunks against one: %s%s", protocol,
             chunks.size(), ledger.c_str(), held.c_str());
  return 0;
}
