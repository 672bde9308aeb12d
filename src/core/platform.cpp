#include "core/platform.h"

#include <cstdio>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
// (after windows.h, which it needs)
#include <psapi.h>
#else
#include <time.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace portlog {

uint64_t system_time_100ns() noexcept {
#ifdef _WIN32
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
#else
  constexpr uint64_t kUnitsFrom1601To1970 = 116444736000000000ull;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnitsFrom1601To1970 + uint64_t(ts.tv_sec) * 10000000u + uint64_t(ts.tv_nsec) / 100u;
#endif
}

bool cpu_has_carryless_multiply() noexcept {
#if defined(__x86_64__)
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSSE3) != 0;
#else
  return false;
#endif
}

bool cpu_has_avx2() noexcept {
#if defined(__x86_64__)
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
  // The system saves the SSE and AVX register state (XCR0 bits 1 and 2).
  uint32_t xcr0_low, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6) != 6) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & bit_AVX2) != 0;
#else
  return false;
#endif
}

namespace {

// Where the PE32+ headers keep what imported_c_runtime reads.
constexpr uint64_t kNtHeadersAt = 0x3C;     // the DOS header's e_lfanew
constexpr uint32_t kPeSignature = 0x4550;   // "PE\0\0", where e_lfanew points
constexpr uint64_t kOptionalHeader = 24;    // after the signature and the file header
constexpr uint32_t kPe32PlusMagic = 0x20B;  // the optional header's Magic
constexpr uint64_t kDirectoryCount = 108;   // its NumberOfRvaAndSizes
constexpr uint64_t kImportDirectory = 120;  // its DataDirectory[1].VirtualAddress
constexpr uint64_t kDescriptorSize = 20;    // an IMAGE_IMPORT_DESCRIPTOR
constexpr uint64_t kDescriptorName = 12;    // its Name
constexpr uint64_t kDescriptorThunks = 16;  // its FirstThunk
constexpr uint64_t kLongestName = 63;       // longer than any C runtime's name

CRuntime runtime_named(Bytes name) {
  char lower[kLongestName];
  if (name.size() > sizeof lower) return CRuntime::none;
  for (size_t i = 0; i < name.size(); ++i)
    lower[i] = char(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + ('a' - 'A') : name[i]);
  const std::string_view dll(lower, name.size());
  if (dll == "msvcrt.dll") return CRuntime::msvcrt;
  if (dll == "ucrtbase.dll" || dll.starts_with("api-ms-win-crt-")) return CRuntime::ucrt;
  if (dll == "ucrtbased.dll") return CRuntime::ucrt_debug;
  return CRuntime::none;
}

}  // namespace

CRuntime imported_c_runtime(Bytes image) noexcept {
  const uint64_t headers = load_le_or_zero(image, kNtHeadersAt, 4);
  if (load_le_or_zero(image, headers, 4) != kPeSignature) return CRuntime::none;
  const uint64_t optional = headers + kOptionalHeader;
  if (load_le_or_zero(image, optional, 2) != kPe32PlusMagic ||
      load_le_or_zero(image, optional + kDirectoryCount, 4) < 2)
    return CRuntime::none;
  const uint64_t imports = load_le_or_zero(image, optional + kImportDirectory, 4);
  if (imports == 0) return CRuntime::none;
  // The descriptors run up to one of zeros.
  for (uint64_t at = imports; at + kDescriptorSize <= image.size(); at += kDescriptorSize) {
    const uint64_t name = load_le_or_zero(image, at + kDescriptorName, 4);
    if (name == 0 && load_le_or_zero(image, at + kDescriptorThunks, 4) == 0) break;
    const Bytes text = clip(image, name, kLongestName + 1);
    const size_t length = find_byte(text, 0);
    if (length == text.size()) continue;  // no name ends within reach
    const CRuntime runtime = runtime_named(text.first(length));
    if (runtime != CRuntime::none) return runtime;
  }
  return CRuntime::none;
}

#ifdef _WIN32
namespace {

// The standard output the library writes to: the library's own (msvcrt.dll),
// another C runtime's stdout and its functions, or the process's standard
// output handle.
struct StandardOutput {
  enum class Kind : uint8_t { own, runtime, handle };
  using Stream = void*(__cdecl*)(unsigned);
  using Fileno = int(__cdecl*)(void*);
  using Fwrite = size_t(__cdecl*)(const void*, size_t, size_t, void*);

  Kind kind = Kind::handle;
  void* file = nullptr;
  Fileno fileno = nullptr;
  Fwrite fwrite = nullptr;
};

template <class Function>
Function runtime_function(HMODULE module, const char* name) {
  // (through void (*)(), the one function type GCC casts to any other quietly)
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

StandardOutput runtime_stdout(const wchar_t* dll) {
  const HMODULE module = GetModuleHandleW(dll);
  if (module == nullptr) return {};
  const auto stream = runtime_function<StandardOutput::Stream>(module, "__acrt_iob_func");
  const auto fileno = runtime_function<StandardOutput::Fileno>(module, "_fileno");
  const auto fwrite = runtime_function<StandardOutput::Fwrite>(module, "fwrite");
  if (stream == nullptr || fileno == nullptr || fwrite == nullptr) return {};
  return {StandardOutput::Kind::runtime, stream(1), fileno, fwrite};
}

StandardOutput program_standard_output() {
  const HMODULE program = GetModuleHandleW(nullptr);
  MODULEINFO image;
  if (program == nullptr ||
      !GetModuleInformation(GetCurrentProcess(), program, &image, sizeof image))
    return {};
  switch (imported_c_runtime(
      Bytes(static_cast<const uint8_t*>(image.lpBaseOfDll), image.SizeOfImage))) {
    case CRuntime::msvcrt:
      return {StandardOutput::Kind::own};
    case CRuntime::ucrt:
      return runtime_stdout(L"ucrtbase.dll");
    case CRuntime::ucrt_debug:
      return runtime_stdout(L"ucrtbased.dll");
    case CRuntime::none:
      break;
  }
  return {};
}

void write_handle(const char* bytes, uint32_t count) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  for (uint32_t at = 0; at < count; at += written)
    if (!WriteFile(out, bytes + at, count - at, &written, nullptr) || written == 0) return;
}

}  // namespace
#endif

void write_standard_output(const char* bytes, uint32_t count) noexcept {
#ifdef _WIN32
  static const StandardOutput out = program_standard_output();
  switch (out.kind) {
    case StandardOutput::Kind::own:
      break;
    case StandardOutput::Kind::runtime:
      // A stream with no file (closed, or a program without a console) takes nothing.
      if (out.fileno(out.file) >= 0) out.fwrite(bytes, 1, count, out.file);
      return;
    case StandardOutput::Kind::handle:
      write_handle(bytes, count);
      return;
  }
#endif
  std::fwrite(bytes, 1, count, stdout);
}

}  // namespace portlog
