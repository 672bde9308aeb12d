// What differs between the platforms the library runs on.
#pragma once

#include <cstdint>

namespace portlog {

// The current UTC time in 100-nanosecond units since 1601-01-01 00:00:00.
uint64_t system_time_100ns() noexcept;

// Whether the processor is an x86-64 one with carry-less multiplication
// (PCLMULQDQ) and SSSE3's byte shuffle, which the SoC CRC folds with.
bool cpu_has_carryless_multiply() noexcept;

// Whether the processor is an x86-64 one with AVX2 and the system keeps its
// 32-byte registers (which the byte scans step over).
bool cpu_has_avx2() noexcept;

}  // namespace portlog
