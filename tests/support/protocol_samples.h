// The four protocols' sample streams, by name, for tests that walk them all.
#pragma once

#include <cstdint>

#include "portlog.h"
#include "samples.h"

namespace portlog::test {

struct Sample {
  const char* name;
  uint32_t protocol;
  encode::ByteVec (*make)(const encode::SampleOptions&);
};

inline constexpr Sample kSamples[] = {
    {"common", PORTLOG_PROTOCOL_COMMON, encode::common_sample},
    {"soc", PORTLOG_PROTOCOL_SOC, encode::soc_sample},
    {"host", PORTLOG_PROTOCOL_HOST, encode::host_sample},
    {"diag", PORTLOG_PROTOCOL_DIAG, encode::diag_sample},
};

}  // namespace portlog::test
