// What differs between the platforms the library runs on.
#pragma once

#include <cstdint>

namespace portlog {

// The current UTC time in 100-nanosecond units since 1601-01-01 00:00:00.
uint64_t system_time_100ns() noexcept;

}  // namespace portlog
