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
// with the processor's own. The records, put back into one batch area, read
// as columns give every field as the value accessor gives it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Every field of every record, read as columns of one batch area holding
// them all, against portlog_entry_value.
void check_columns(uint32_t protocol, const std::vector<test::StreamRecord>& records) {
  std::vector<uint64_t> area;
  for (const auto& r : records) {
    const size_t at = area.size();
    area.resize(at + r.head.size / 8);
    std::memcpy(&area[at], &r.head, sizeof r.head);
    if (!r.payload.empty()) std::memcpy(&area[at + 8], r.payload.data(), r.payload.size());
  }
  const auto* batch = reinterpret_cast<const uint8_t*>(area.data());
  const uint32_t size = uint32_t(area.size() * 8), n = uint32_t(records.size());
  std::vector<const char*> names;
  for (uint32_t kind = 1; kind < PORTLOG_ENTRY_KINDS; ++kind) {
    const portlog_field* fields = nullptr;
    uint32_t count = 0;
    if (portlog_schema(protocol, kind, &fields, &count) != PORTLOG_OK) continue;
    for (uint32_t i = 0; i < count; ++i) names.push_back(fields[i].name);
  }
  std::vector<uint8_t> present(names.size() * size_t(n));
  std::vector<uint64_t> numbers(present.size());
  std::vector<uint32_t> starts(present.size()), lengths(present.size());
  std::vector<portlog_column> columns;
  for (size_t c = 0; c < names.size(); ++c)
    columns.push_back({names[c], 0, 0, nullptr, present.data() + c * n, numbers.data() + c * n,
                       starts.data() + c * n, lengths.data() + c * n, nullptr});
  std::vector<uint8_t> arena(names.size() * size_t(size));
  uint32_t used = 0;
  FUZZ_CHECK(portlog_batch_columns(batch, size, 0, columns.data(), uint32_t(columns.size()), n,
                                   arena.data(), uint32_t(arena.size()), &used) == PORTLOG_OK,
             "columns");
  for (uint32_t r = 0, at = 0; r < n; at += records[r].head.size, ++r) {
    const auto* e = reinterpret_cast<const portlog_entry*>(batch + at);
    const portlog_field* fields = nullptr;
    uint32_t count = 0;
    portlog_schema(e->protocol, e->kind, &fields, &count);
    for (size_t c = 0; c < names.size(); ++c) {
      uint32_t index = 0;
      while (index < count && std::strcmp(fields[index].name, names[c]) != 0) ++index;
      portlog_value v{};
      if (index < count) portlog_entry_value(e, index, 0, &v);
      const size_t i = c * n + r;
      const bool bytes = index < count && (fields[index].type == PORTLOG_TYPE_TEXT ||
                                           fields[index].type == PORTLOG_TYPE_HEX);
      FUZZ_CHECK(present[i] == v.present &&
                     (bytes ? lengths[i] == v.length &&
                                  (v.length == 0 ||
                                   std::memcmp(arena.data() + starts[i], v.bytes, v.length) == 0)
                            : index >= count || fields[index].type == PORTLOG_TYPE_LIST ||
                                  numbers[i] == v.number),
                 "column %s of record %u", names[c], r);
    }
  }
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
  check_columns(protocol, records);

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
