/*
 * Holds the scan forms and picks the one in use. The portable form is written out in full; the two
 * vector forms define a register type, a step and helpers in namespaces sse2 and avx2, and the
 * same scan_kernel.inc, included in each, builds on them. What is left for a shorter step passes
 * from 32 bytes to 16 to single bytes. scan_forms lists what the processor can run, and
 * choose_form keeps its last entry in the shared form_in_use, which later scans load.
 */
#include "core/scan.h"

#include <atomic>
#include <cstring>

#include "core/platform.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace portlog {
namespace {

// ---- Portable: memchr and memcpy -------------------------------------------

size_t find_portable(const uint8_t* p, size_t n, uint8_t value) noexcept {
  const void* hit = n != 0 ? std::memchr(p, value, n) : nullptr;
  return hit ? size_t(static_cast<const uint8_t*>(hit) - p) : n;
}

BodyScan scan_body_portable(const EscapeCodes& c, const uint8_t* src, uint32_t n, uint8_t* dst,
                            uint32_t room) noexcept {
  const uint32_t end = uint32_t(find_portable(src, n, c.flag));
  if (end == n || end > room) return {end, 0, 0};
  uint32_t w = 0;
  uint32_t i = 0;
  while (i < end) {
    // The run up to the next escape is copied as it stands.
    const uint32_t run = uint32_t(find_portable(src + i, end - i, c.escape));
    std::memcpy(dst + w, src + i, run);
    w += run;
    i += run;
    if (i == end) break;
    // An escape before the end flag has the flag for its code: invalid.
    const uint8_t code = i + 1 < end ? src[i + 1] : c.flag;
    if (code == c.flag_code) {
      dst[w++] = c.flag;
    } else if (code == c.escape_code) {
      dst[w++] = c.escape;
    } else {
      return {end, 0, w};
    }
    // A pair takes two bytes and gives one: with an escape at index 3 of 6, i goes from 3 to 5
    // while w goes from 3 to 4.
    i += 2;
  }
  return {end, w, w};
}

#if defined(__x86_64__)

// ---- A byte at a time: the vector forms' last bytes ------------------------

size_t find_bytes(const uint8_t* p, size_t n, uint8_t value) noexcept {
  for (size_t i = 0; i < n; ++i)
    if (p[i] == value) return i;
  return n;
}

// Resumes at src[i] with w bytes already in dst, so a vector form can hand over its last bytes
// midway.
BodyScan body_from_bytes(const EscapeCodes& c, const uint8_t* src, uint32_t n, uint32_t i,
                         uint8_t* dst, uint32_t w, uint32_t room) noexcept {
  for (; i < n; ++i, ++w) {
    const uint8_t b = src[i];
    if (b == c.flag) return {i, w, w};
    // Tested before the store, so dst[room] is the last byte written here, within the slack; past
    // that only the flag's index is still sought.
    if (w > room) return {i + uint32_t(find_bytes(src + i, n - i, c.flag)), 0, 0};
    if (b != c.escape) {
      dst[w] = b;
      continue;
    }
    // The code has not arrived, and no flag was seen either, so this is a body without an end.
    if (i + 1 == n) return {n, 0, 0};
    const uint8_t code = src[++i];
    if (code == c.flag_code) {
      dst[w] = c.flag;
    } else if (code == c.escape_code) {
      dst[w] = c.escape;
    } else {
      // The search starts at the code itself, because an escape right before the flag has the flag
      // as its code: with the escape at 4 and the flag at 5, end is 5.
      return {i + uint32_t(find_bytes(src + i, n - i, c.flag)), 0, w};
    }
  }
  return {n, 0, 0};
}

// ---- SSE2: 16 bytes a step -----------------------------------------------------

namespace sse2 {

using Vec = __m128i;
constexpr uint32_t kStep = 16;
inline Vec load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(uint8_t* p, Vec v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline Vec splat(uint8_t b) {
  return _mm_set1_epi8(char(b));
}
// Bit k is set where byte k of v equals byte k of s: matches at bytes 0 and 5 give 0x21.
inline uint32_t equal(Vec v, Vec s) {
  return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, s)));
}
inline size_t find_shorter(const uint8_t* p, size_t n, uint8_t value) {
  return find_bytes(p, n, value);
}
inline BodyScan body_from_shorter(const EscapeCodes& c, const uint8_t* src, uint32_t n, uint32_t i,
                                  uint8_t* dst, uint32_t w, uint32_t room) {
  return body_from_bytes(c, src, n, i, dst, w, room);
}

#include "core/scan_kernel.inc"

}  // namespace sse2

// ---- AVX2: 32 bytes a step, where the processor has it -----------------------

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {

using Vec = __m256i;
constexpr uint32_t kStep = 32;
inline Vec load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store(uint8_t* p, Vec v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline Vec splat(uint8_t b) {
  return _mm256_set1_epi8(char(b));
}
inline uint32_t equal(Vec v, Vec s) {
  return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, s)));
}
inline size_t find_shorter(const uint8_t* p, size_t n, uint8_t value) {
  return sse2::find(p, n, value);
}
inline BodyScan body_from_shorter(const EscapeCodes& c, const uint8_t* src, uint32_t n, uint32_t i,
                                  uint8_t* dst, uint32_t w, uint32_t room) {
  return sse2::scan_body_from(c, src, n, i, dst, w, room);
}

#include "core/scan_kernel.inc"

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // __x86_64__

constexpr ScanForm kPortable = {"portable", find_portable, scan_body_portable};
#if defined(__x86_64__)
// Order matters: available_forms cuts the list from the back, and the last form that remains is
// the one choose_form takes.
constexpr ScanForm kForms[] = {
    kPortable, {"sse2", sse2::find, sse2::scan_body}, {"avx2", avx2::find, avx2::scan_body}};
#else
constexpr ScanForm kForms[] = {kPortable};
#endif

std::span<const ScanForm> available_forms() noexcept {
#if defined(__x86_64__)
  return std::span<const ScanForm>(kForms, cpu_has_avx2() ? 3 : 2);
#else
  return kForms;
#endif
}

}  // namespace

std::span<const ScanForm> scan_forms() noexcept {
  static const std::span<const ScanForm> forms = available_forms();
  return forms;
}

namespace scan_detail {

std::atomic<const ScanForm*> form_in_use{nullptr};

const ScanForm& choose_form() noexcept {
  const ScanForm* form = &scan_forms().back();
  // Relaxed order is enough: threads that meet here store the same pointer, and the table it
  // points into is constant.
  form_in_use.store(form, std::memory_order_relaxed);
  return *form;
}

}  // namespace scan_detail

void use_scan_form(const ScanForm* form) noexcept {
  scan_detail::form_in_use.store(form != nullptr ? form : &scan_forms().back(),
                                 std::memory_order_relaxed);
}

}  // namespace portlog
