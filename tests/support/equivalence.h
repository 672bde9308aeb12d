// A stream against the exported decoder it stands for: the same chunks fed
// to both, every call of the exported decoder's call-again loop set beside
// the stream's records, field for field.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "portlog.h"

namespace portlog::test {

using Chunks = std::vector<size_t>;  // chunk lengths, in order, covering the stream

// Runs `fn` and returns what it printed on standard output.
using Capture = std::function<std::string(const std::function<void()>&)>;

// One call of an exported decoder as its caller sees it: every output
// parameter was preset with a sentinel before the call.
struct LegacyCall {
  size_t chunk = 0;  // the chunk it belongs to
  std::string printed;
  int32_t result = 0;
  bool decoded = false;      // the call-again loop goes on after it
  portlog_entry seen = {};   // the parameters after the call, in the record's layout
  std::vector<uint8_t> out;  // the output area's first bytes
  std::vector<uint8_t> raw;  // the common log's raw area's first bytes
};

// A record handed over by a stream.
struct StreamRecord {
  size_t chunk = 0;  // the chunk whose decoding handed it over
  portlog_entry head;
  std::vector<uint8_t> payload;
};

// The exported decoder of `protocol` over the chunks, on the library's
// process-wide state as it is (callers reset it): its calls, chunk by chunk.
std::vector<LegacyCall> legacy_calls(uint32_t protocol, std::span<const uint8_t> bytes,
                                     const Chunks& chunks, const Capture& capture);

// A stream over the same chunks with a batch area of `batch_size` bytes (a
// record that does not fit gets an area as large as it needs, once): its
// records, chunk by chunk. `end` marks the last chunk as the end of the
// input. After every call the ledger is checked; the first fault lands in
// `ledger_fault` when given.
std::vector<StreamRecord> stream_records(portlog_stream* stream, std::span<const uint8_t> bytes,
                                         const Chunks& chunks, uint32_t batch_size,
                                         bool end = false, std::string* ledger_fault = nullptr);

// Empty when the records stand for the calls, field for field (the
// diagnostics of a call before its record, those of a chunk's last call at
// its end), otherwise where they first differ.
std::string compare(uint32_t protocol, const std::vector<LegacyCall>& calls,
                    const std::vector<StreamRecord>& records);

// The records that say what the stream held, which are the same however its
// bytes were cut into runs: entries, rejects, and the diagnostics of lost
// bytes and rejected frames. Left out are the diagnostics of the waiting
// class, whose values say how the bytes arrived; a raw record's time stamp
// and the result of a host entry whose text is empty (the bytes still
// pending) read as 0; `chunk` is 0.
std::vector<StreamRecord> held_records(const std::vector<StreamRecord>& records);

// Empty when two runs held the same records (see held_records), field for
// field, otherwise where they first differ.
std::string compare_held(const std::vector<StreamRecord>& a, const std::vector<StreamRecord>& b);

// The ledger identity, and that it agrees with the records handed over.
// Empty when it holds, otherwise what is off. `carried`: the bytes pending
// when the stream was resumed from a state, before it was fed any.
std::string check_ledger(const portlog_ledger& ledger, uint64_t carried = 0);

}  // namespace portlog::test
