// One input decoded in pieces, each on a stream of its own, and stitched by
// their states: the records and the ledger of one stream over it whole.
//
// Byte 0 picks the protocol (bits 0-1), how many bytes before a piece its
// guess sees (bits 2-3: 0, 5, 64 or 4,096) and the batch area's size (bits
// 4-5); byte 1 is the number C of cut codes (at most 16), bytes 2 to C+1 the
// codes; the rest is a Chunker input (split codes, then the stream; actions
// count as whole chunks). A cut code k starts a piece at chunk 1 + k % (n - 1)
// of the n chunks. The whole run and the pieces must hand over the same
// records, field for field, every diagnostic included, and the same ledger.
#include <algorithm>
#include <string>
#include <vector>

#include "equivalence.h"
#include "fuzz_support.h"
#include "split.h"

using namespace portlog;
using namespace portlog::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t protocol = 1 + (data[0] & 3);
  static const size_t kLookbacks[] = {0, 5, 64, 4096};
  const size_t lookback = kLookbacks[(data[0] >> 2) & 3];
  static const uint32_t kBatchSizes[] = {72, 300, 4096, PORTLOG_BATCH_MIN_SIZE};
  const uint32_t batch = kBatchSizes[(data[0] >> 4) & 3];
  const size_t cut_count = std::min<size_t>({data[1], 16, size - 2});
  const Bytes cuts(data + 2, cut_count);
  Chunker chunker(data + 2 + cut_count, size - 2 - cut_count);
  const Bytes stream = chunker.stream();
  test::Chunks chunks;
  for (size_t at = 0, n = 0; at < stream.size(); at += n) {
    chunker.next(stream.size() - at, n, false);
    chunks.push_back(n);
  }
  std::vector<size_t> starts;
  for (const uint8_t k : cuts)
    if (chunks.size() > 1) starts.push_back(1 + k % (chunks.size() - 1));
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

  portlog_stream* s = nullptr;
  FUZZ_CHECK(portlog_stream_open(protocol, fuzz_table(), &s) == PORTLOG_OK, "open");
  std::string fault;
  const auto whole = test::stream_records(s, stream, chunks, batch, true, &fault);
  portlog_ledger ledger;
  portlog_stream_ledger(s, &ledger);
  portlog_stream_close(s);
  FUZZ_CHECK(fault.empty(), "whole run: %s", fault.c_str());

  const test::SplitRun split =
      test::split_records(protocol, fuzz_table(), stream, chunks, starts, lookback, batch, true);
  FUZZ_CHECK(split.fault.empty(), "pieces: %s", split.fault.c_str());
  const std::string records = test::compare_records(split.records, whole);
  const std::string counts = test::ledger_difference(split.ledger, ledger);
  FUZZ_CHECK(records.empty() && counts.empty(),
             "protocol %u, %zu chunks, %zu pieces, lookback %zu: %s%s", protocol, chunks.size(),
             starts.size() + 1, lookback, records.c_str(), counts.c_str());
  return 0;
}
