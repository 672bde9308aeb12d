// Deterministic sample streams with a realistic mix of entries, made by the
// project's own encoders: the committed samples, the benchmarks' workloads
// and test streams all come from here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "encode.h"

namespace portlog::encode {

// One trace-table entry: an identifier and its format text (without NUL).
using TraceEntry = std::pair<uint32_t, std::string>;

struct SampleOptions {
  uint64_t seed = 1;
  uint32_t entries = 400;
  // Now and then a damaged frame or packet, or junk between them.
  bool damage = true;
  // The trace catalogue whose identifiers the host and diag samples use.
  uint64_t catalogue_seed = 1;
};

// The trace catalogue that the host and diag samples name texts from, in
// ascending order of identifier; it holds PORTLOG_RAW_RECORD_ID too.
std::vector<TraceEntry> trace_catalogue(uint64_t seed);

ByteVec common_sample(const SampleOptions& options);
ByteVec soc_sample(const SampleOptions& options);
ByteVec host_sample(const SampleOptions& options);
ByteVec diag_sample(const SampleOptions& options);

// A stream of at least `bytes` bytes of the named protocol, without damage.
ByteVec workload(const std::string& protocol, uint64_t seed, size_t bytes);

}  // namespace portlog::encode
