// portlog_name and portlog_diagnostic_class: the one spelling of every code.
#include "entry/names.h"

#include <cstddef>
#include <cstdint>

namespace {

// Turns numeric codes into fixed strings, and a diagnostic code into its class. Each table is
// indexed by the code itself, or by the negated code for results, so the order of its entries is
// what gives a string its meaning. name_text picks the table and checks the range; portlog_name
// hands its pointer to C callers, while name_of wraps it for the renderers. The tables are
// constant and the strings are literals, so results stay valid for the whole run and nobody frees
// them.
constexpr const char* kProtocols[] = {nullptr, "common", "soc", "host", "diag"};
constexpr const char* kKinds[PORTLOG_ENTRY_KINDS] = {
    nullptr, "log", "data", "event", "time", "raw", "other", "reject", "diagnostic", "link"};
constexpr const char* kLinks[PORTLOG_LINK_EVENTS] = {
    nullptr, "connected", "disconnected", "reconnected", "truncated", "rotated", "ended"};
constexpr const char* kDrops[PORTLOG_DROP_REASONS] = {
    nullptr, "junk", "no-head", "lost-end", "flag", "too-long", "check-pass", "reset", "truncated"};
// Slot 0 has a name here, so code 0 gives "misaligned" and code 3 gives "-3".
constexpr const char* kRejects[PORTLOG_REJECT_CLASSES] = {
    "misaligned", "-1", "-2",  "-3",  "-4",  "-5",  "-6",  "-7",
    "-8",         "-9", "-10", "-11", "-12", "-13", "-14", "-15"};
constexpr const char* kClasses[PORTLOG_CLASSES] = {nullptr, "waiting", "loss", "reject"};
// Indexed by the negated code: 0 is "ok", -1 is "argument" and -6 is "catalogue".
constexpr const char* kResults[] = {"ok",    "argument", "memory", "duplicate-id", "text-too-long",
                                    "space", "catalogue"};

struct Diagnostic {
  const char* name;
  uint32_t diag_class;
};
// Entries must stay in the order of the codes named beside them, since a swapped pair would still
// compile.
constexpr Diagnostic kDiagnostics[] = {
    {nullptr, 0},
    {"no-head", PORTLOG_CLASS_WAITING},       // PORTLOG_DIAG_NO_HEAD
    {"lost-end", PORTLOG_CLASS_LOSS},         // PORTLOG_DIAG_LOST_END
    {"waiting", PORTLOG_CLASS_WAITING},       // PORTLOG_DIAG_WAITING
    {"two-flags", PORTLOG_CLASS_LOSS},        // PORTLOG_DIAG_TWO_FLAGS
    {"too-long", PORTLOG_CLASS_LOSS},         // PORTLOG_DIAG_TOO_LONG
    {"rx-rest", PORTLOG_CLASS_WAITING},       // PORTLOG_DIAG_RX_REST
    {"too-short", PORTLOG_CLASS_REJECT},      // PORTLOG_DIAG_TOO_SHORT
    {"crc", PORTLOG_CLASS_REJECT},            // PORTLOG_DIAG_CRC
    {"args-align", PORTLOG_CLASS_REJECT},     // PORTLOG_DIAG_ARGS_ALIGN
    {"length-field", PORTLOG_CLASS_REJECT},   // PORTLOG_DIAG_LENGTH_FIELD
    {"not-diag", PORTLOG_CLASS_REJECT},       // PORTLOG_DIAG_NOT_DIAG
    {"level", PORTLOG_CLASS_REJECT},          // PORTLOG_DIAG_LEVEL
    {"trace-id", PORTLOG_CLASS_REJECT},       // PORTLOG_DIAG_TRACE_ID
    {"host-short", PORTLOG_CLASS_WAITING},    // PORTLOG_DIAG_HOST_SHORT
    {"host-length", PORTLOG_CLASS_REJECT},    // PORTLOG_DIAG_HOST_LENGTH
    {"host-partial", PORTLOG_CLASS_WAITING},  // PORTLOG_DIAG_HOST_PARTIAL
    {"event-check", PORTLOG_CLASS_REJECT},    // PORTLOG_DIAG_EVENT_CHECK
    {"event-length", PORTLOG_CLASS_REJECT},   // PORTLOG_DIAG_EVENT_LENGTH
    {"event-head", PORTLOG_CLASS_REJECT},     // PORTLOG_DIAG_EVENT_HEAD
    {"host-align", PORTLOG_CLASS_REJECT},     // PORTLOG_DIAG_HOST_ALIGN
    {"check-pass", PORTLOG_CLASS_LOSS},       // PORTLOG_DIAG_CHECK_PASS
    {"flow-id", PORTLOG_CLASS_REJECT},        // PORTLOG_DIAG_FLOW_ID
    {"truncated", PORTLOG_CLASS_LOSS},        // PORTLOG_DIAG_TRUNCATED
};
// The lookups below use PORTLOG_DIAG_TRUNCATED as their bound, so this count keeps them inside the
// table.
static_assert(sizeof kDiagnostics / sizeof kDiagnostics[0] == PORTLOG_DIAG_TRUNCATED + 1);

template <size_t N>
const char* pick(const char* const (&names)[N], int32_t code) {
  // The sign is tested first; N comes from the array type, so the bound follows the table's size.
  return code >= 0 && uint32_t(code) < N ? names[code] : nullptr;
}

const char* name_text(uint32_t what, int32_t code) {
  switch (what) {
    case PORTLOG_NAME_PROTOCOL:
      return pick(kProtocols, code);
    case PORTLOG_NAME_KIND:
      return pick(kKinds, code);
    case PORTLOG_NAME_DROP:
      return pick(kDrops, code);
    case PORTLOG_NAME_REJECT:
      return pick(kRejects, code);
    case PORTLOG_NAME_DIAGNOSTIC:
      return code >= 0 && uint32_t(code) <= PORTLOG_DIAG_TRUNCATED ? kDiagnostics[code].name
                                                                   : nullptr;
    case PORTLOG_NAME_CLASS:
      return pick(kClasses, code);
    case PORTLOG_NAME_LINK:
      return pick(kLinks, code);
    case PORTLOG_NAME_RESULT:
      // The size is cast to signed before it is negated, as an unsigned negation would wrap. With
      // seven entries, -6 passes and -7 gives null; the range test also comes before -code, so
      // INT32_MIN is never negated.
      return code <= 0 && code > -int32_t(sizeof kResults / sizeof kResults[0]) ? kResults[-code]
                                                                                : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

namespace portlog::entry {

std::string_view name_of(uint32_t what, int32_t code) noexcept {
  const char* name = name_text(what, code);
  // A string_view must not be built from a null pointer, so a code without a name becomes an empty
  // view.
  return name != nullptr ? std::string_view(name) : std::string_view();
}

}  // namespace portlog::entry

extern "C" {

PORTLOG_API const char* portlog_name(uint32_t what, int32_t code) {
  return name_text(what, code);
}

PORTLOG_API uint32_t portlog_diagnostic_class(uint32_t code) {
  // The code is unsigned, so one upper bound is enough. Code 0 and codes past the table both give
  // 0.
  return code <= PORTLOG_DIAG_TRUNCATED ? kDiagnostics[code].diag_class : 0;
}

}  // extern "C"
