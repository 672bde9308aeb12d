// portlog_name and portlog_diagnostic_class: the one spelling of every code.
#include "entry/names.h"

using namespace portlog::entry::names;

extern "C" {

PORTLOG_API const char* portlog_name(uint32_t what, int32_t code) {
  const Name name = name_text(what, code);  // a literal's view: its end is a NUL
  return name.empty() ? nullptr : name.data();
}

PORTLOG_API uint32_t portlog_diagnostic_class(uint32_t code) {
  return code <= PORTLOG_DIAG_TRUNCATED ? kDiagnostics[code].diag_class : 0;
}

}  // extern "C"
