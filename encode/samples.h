// Deterministic sample streams with a realistic mix of entries, made by the
// project's own encoders (for the committed samples, tests and benchmarks).
#pragma once

#include <cstdint>

#include "encode.h"

namespace portlog::encode {

// A common-log stream of `entries` frames: integers, floats, strings and
// characters, and a few damaged frames among them.
ByteVec common_sample(uint64_t seed, uint32_t entries);

}  // namespace portlog::encode
