/*
 * Turns a decode's byte and entry counts into one warning line or an empty string, testing the
 * decoded share before the lack of entries.
 */
#include "warnings.h"

#include "records.h"

namespace portlog::cli {

std::string input_warning(const portlog_ledger& l, uint32_t protocol) {
  static const char kHint[] = " \xE2\x80\x94 wrong --protocol, or a catalogue missing?";
  // Multiplying avoids a rounded percentage: of 65536 bytes, 6553 decoded warns, 6554 does not.
  if (l.fed >= kJudgedFrom && l.decoded * 100 < l.fed * kLeastShare) {
    return "warning: this does not look like " +
           std::string(portlog_name(PORTLOG_NAME_PROTOCOL, int32_t(protocol))) +
           " data: " + std::to_string(l.decoded) + " of " + std::to_string(l.fed) +
           " bytes decoded (under " + std::to_string(kLeastShare) + "%)" + kHint;
  }
  if (l.fed > 0 && entries_of(l) == 0) return "warning: no entry decoded" + std::string(kHint);
  return {};
}

}  // namespace portlog::cli
