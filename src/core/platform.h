// What differs between the platforms the library runs on.
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace portlog {

// The current UTC time in 100-nanosecond units since 1601-01-01 00:00:00.
uint64_t system_time_100ns() noexcept;

// Whether the processor is an x86-64 one with carry-less multiplication
// (PCLMULQDQ) and SSSE3's byte shuffle, which the SoC CRC folds with.
bool cpu_has_carryless_multiply() noexcept;

// Whether the processor is an x86-64 one with AVX2 and the system keeps its
// 32-byte registers (which the byte scans step over).
bool cpu_has_avx2() noexcept;

// Writes `count` bytes to the program's standard output as the program's own
// fwrite would. On Windows a program may use another C runtime than the
// library's msvcrt.dll, each with a stdout of its own: the bytes go through
// the stdout of the C runtime the program's .exe imports, so that they share
// its buffer, its order and its text or binary mode (the Universal C Runtime
// of Visual C++ 2015 and later and of python.exe, or msvcrt.dll). A program
// that imports neither gets the bytes as they are, straight to its standard
// output handle.
void write_standard_output(const char* bytes, uint32_t count) noexcept;

// The C runtimes a Windows program's standard output may belong to.
enum class CRuntime : uint8_t { none, msvcrt, ucrt, ucrt_debug };

// The first C runtime named in the import directory of `image`, a PE32+
// image as the loader maps it (section data at their virtual addresses):
// msvcrt.dll, the Universal C Runtime (ucrtbase.dll or one of its
// api-ms-win-crt-* sets) or its debug build ucrtbased.dll. none when it names
// none of them or is no such image. Reads nothing outside `image`.
CRuntime imported_c_runtime(Bytes image) noexcept;

}  // namespace portlog
