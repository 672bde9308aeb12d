#include "format/render_text.h"

#include "format/walker.h"

namespace portlog {

uint32_t render_text(CallOutput& o, const FormatRules& rules, std::string_view text,
                     Bytes args) noexcept {
  bool cut = false;
  uint32_t n =
      format_log_text(rules, text, args, true, reinterpret_cast<char*>(o.out), o.room, &cut);
  o.payload = o.out;
  if (cut && o.room < PORTLOG_TEXT_CAPACITY) {
    // It does not fit where the record is written: it is rendered aside.
    n = format_log_text(rules, text, args, true, reinterpret_cast<char*>(o.spare));
    o.payload = o.spare;
  }
  return n;
}

}  // namespace portlog
