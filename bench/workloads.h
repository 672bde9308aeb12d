// The benchmarks' workloads: a stream per protocol made by the project's own
// encoders, and the drivers that feed it to the library as a caller does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "portlog.h"

namespace portlog::bench {

// The stream size: 16 MiB, or PORTLOG_BENCH_BYTES for a short run.
size_t workload_bytes();

// The stream of a protocol ("common", "soc", "host", "diag"), made once.
const std::vector<uint8_t>& workload(const std::string& protocol);

// PORTLOG_PROTOCOL_* of a protocol's name.
uint32_t protocol_id(const std::string& protocol);

// The workloads' trace catalogue as a table, made once.
portlog_table* workload_table();

// Decodes the whole stream with a stream object in 64 KiB chunks, reading
// every record's head as a caller does (the stream API alone); returns the
// entries (the records other than diagnostics).
uint64_t stream_decode(uint32_t protocol, const std::vector<uint8_t>& bytes,
                       std::vector<uint64_t>& batch);

// Loads the trace catalogue the host and diag workloads name texts from.
void load_trace_table();

// What a decoder call that decoded an entry returned and wrote: its result,
// the output area, and for the host decoder its count (parameter 13).
using EntrySink = std::function<void(int32_t result, const uint8_t* out, uint32_t count13)>;

// Feeds the whole stream in chunks of `chunk` bytes, running the call-again
// loop after each; returns the number of entries decoded. `sink`, when given,
// sees every entry.
uint64_t decode_stream(const std::string& protocol, const std::vector<uint8_t>& stream,
                       size_t chunk, const EntrySink& sink = {});

}  // namespace portlog::bench
