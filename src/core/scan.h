// Scans over received bytes: finding a flag or start byte, and finding a
// frame's end while copying its body without its escapes, in one pass.
//
// Each comes in vector forms, over 16 bytes a step (SSE2, which every x86-64
// processor has) and over 32 (AVX2, where the processor and the system have
// it), chosen once at run time, and a portable form over memchr and memcpy,
// which other processors use and the tests hold the vector forms against.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace portlog {

// A protocol's flag and escape, and the codes that follow the escape.
struct EscapeCodes {
  uint8_t flag;
  uint8_t escape;
  uint8_t flag_code;    // escape + flag_code stands for the flag
  uint8_t escape_code;  // escape + escape_code stands for the escape
};

// A frame's body: the bytes up to the next flag.
struct BodyScan {
  uint32_t end;      // the index of that flag, or n when none is among the bytes
  uint32_t length;   // the body unescaped; 0 when an escape in it is invalid
  uint32_t written;  // the bytes stored before an invalid escape stopped the copy
};

// Room a body copy may use past the `room` bytes it is given: the vector
// forms store whole steps.
constexpr uint32_t kScanSlack = 32;

// One form of the two scans.
struct ScanForm {
  const char* name;
  // The index of the first `value` among the n bytes at p, or n.
  size_t (*find)(const uint8_t* p, size_t n, uint8_t value) noexcept;
  // Finds the first flag among the n bytes at src and copies the bytes before
  // it to dst, each escape and its code as the byte it stands for. An escape
  // followed by any other code, the flag included, makes the body invalid.
  // dst holds room + kScanSlack bytes, any of which may be overwritten. With
  // no flag among the bytes only `end` counts, and so it does for a body
  // longer than `room` bytes.
  BodyScan (*scan_body)(const EscapeCodes& codes, const uint8_t* src, uint32_t n, uint8_t* dst,
                        uint32_t room) noexcept;
};

namespace scan_detail {
// The form in use; null until the first scan chooses the processor's own.
extern std::atomic<const ScanForm*> form_in_use;
const ScanForm& choose_form() noexcept;
}  // namespace scan_detail

// The form in use: the last of scan_forms(), unless use_scan_form chose
// another.
inline const ScanForm& scan_form() noexcept {
  const ScanForm* form = scan_detail::form_in_use.load(std::memory_order_relaxed);
  return form != nullptr ? *form : scan_detail::choose_form();
}

// Every form this processor can run, the portable one first.
std::span<const ScanForm> scan_forms() noexcept;

// Makes every scan use `form` (one of scan_forms()), or with null the
// processor's own again: for benchmarks that time the forms by turns. Not
// for use while other threads scan.
void use_scan_form(const ScanForm* form) noexcept;

inline size_t find_byte_in(const uint8_t* p, size_t n, uint8_t value) noexcept {
  return scan_form().find(p, n, value);
}

inline BodyScan scan_frame_body(const EscapeCodes& codes, const uint8_t* src, uint32_t n,
                                uint8_t* dst, uint32_t room) noexcept {
  return scan_form().scan_body(codes, src, n, dst, room);
}

}  // namespace portlog
