// The three exported formatters: one walk, three sets of rules.
#include <cstring>

#include "format/walker.h"
#include "portlog.h"

using namespace portlog;

namespace {

// `out` must have room for PORTLOG_TEXT_CAPACITY bytes, since no smaller capacity is passed on. No
// terminating NUL is appended, so callers need the returned count.
uint32_t format_export(const FormatRules& rules, const char* format, const uint8_t* args,
                       uint32_t args_len, char* out, uint32_t aligned) {
  if (format == nullptr) return 0;
  // A null `args` forces the block length to 0, whatever `args_len` says. Only the low byte of
  // `aligned` counts: 0x100 reads as false, 0x101 as true.
  return format_log_text(rules, std::string_view(format, std::strlen(format)),
                         Bytes(args, args ? args_len : 0), (aligned & 0xFF) != 0, out);
}

}  // namespace

extern "C" {

PORTLOG_API uint32_t prvCommonLogPrint(const char* format, uint32_t, const uint8_t* args,
                                       uint32_t args_len, char* out, uint32_t aligned) {
  // `aligned` changes nothing here, because these rules read strings by their stored length.
  return format_export(kCommonRules, format, args, args_len, out, aligned);
}

PORTLOG_API uint32_t prvSocLogPrint(const char* format, uint32_t, const uint8_t* args,
                                    uint32_t args_len, char* out, uint32_t aligned) {
  // Text ending in "ok\r\n" returns a count that stops after "ok", with both line-end bytes
  // overwritten by NUL.
  return format_export(kSocRules, format, args, args_len, out, aligned);
}

PORTLOG_API uint32_t prvDiagTrace(const char* format, uint32_t, const uint8_t* args,
                                  uint32_t args_len, char* out, uint32_t aligned) {
  // Unlike the SoC rules, these keep trailing line ends in the count.
  return format_export(kDiagRules, format, args, args_len, out, aligned);
}

}  // extern "C"
