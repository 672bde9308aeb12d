// The StampedRecord that the host and diag decoders write for a raw record.
#pragma once

#include <cstdint>

namespace portlog {

// The trace identifier that names a raw record instead of a text.
constexpr uint32_t kRawRecordId = 0x10005236;

// Writes the current UTC time (seconds since 1970 and microseconds, 32 bits
// each), n twice, then the n bytes; returns n + 16.
int32_t write_stamped_record(uint8_t* out, const uint8_t* payload, uint16_t n) noexcept;

}  // namespace portlog
