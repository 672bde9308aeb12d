/*
 * Builds a 16-byte little-endian header from the clock and the length and copies the payload
 * behind it, so out needs room for n + 16 bytes.
 */
#include "core/stamped_record.h"

#include <cstring>

#include "core/bytes.h"
#include "core/platform.h"

namespace portlog {

int32_t write_stamped_record(uint8_t* out, const uint8_t* payload, uint16_t n) noexcept {
  constexpr uint64_t kUnitsFrom1601To1970 = 116444736000000000ull;
  const uint64_t micros = (system_time_100ns() - kUnitsFrom1601To1970) / 10;
  store_le32(out, uint32_t(micros / 1000000));
  store_le32(out + 4, uint32_t(micros % 1000000));
  store_le32(out + 8, n);
  store_le32(out + 12, n);
  // An empty payload may be null, which memcpy must not be given.
  if (n != 0) std::memcpy(out + 16, payload, n);
  return int32_t(n) + 16;
}

}  // namespace portlog
