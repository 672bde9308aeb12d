// The compression behind pyZipData, open to the library's own tests and fuzz
// targets, which watch or supply the encoder's working storage.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(WIN32_LEAN_AND_MEAN)
#define WIN32_LEAN_AND_MEAN  // the SDK's Types.h includes <windows.h>
#endif
#include "LzmaEnc.h"

namespace portlog {

// The largest window the encoder searches for matches. Its match finder
// takes about nine bytes of storage per byte of window, so this bounds the
// call's storage whatever the block's length; the header records the
// dictionary by its own rule all the same, a size that a decoder reserves
// and that is never smaller than the window used.
constexpr uint32_t kZipWindowLimit = 64u << 20;

// pyZipData with every block of the encoder's storage taken from `alloc`.
int32_t zip_block(const uint8_t* in, uint32_t length, uint8_t* out, ISzAlloc* alloc) noexcept;

}  // namespace portlog
