// Diagnostic lines on the process's standard output.
#pragma once

namespace portlog {

// Prints one of the library's own diagnostic formats (never outside text).
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void report(const char* format, ...) noexcept;

}  // namespace portlog
