/*
 * Reads level and source name out of an entry's protocol-specific part, sorts diagnostics into
 * classes, and gives classes and protocols their fixed words. The protocol passed in must be the
 * entry's own, as it picks the member of h.v that is read.
 */
#include "entry_view.h"

#include "decode.h"

namespace portlog::cli {

EntryFacts facts_of(uint32_t protocol, const portlog_entry& h) {
  EntryFacts f;
  if (h.kind != PORTLOG_ENTRY_LOG && h.kind != PORTLOG_ENTRY_RAW) return f;
  const SourceTag* tag = protocol == PORTLOG_PROTOCOL_COMMON ? &h.v.common.tag
                         : protocol == PORTLOG_PROTOCOL_HOST ? &h.v.host.tag
                         : protocol == PORTLOG_PROTOCOL_DIAG ? &h.v.diag.tag
                                                             : nullptr;
  std::string_view name;
  if (tag != nullptr) {
    f.level = char(tag->level);
    name = {reinterpret_cast<const char*>(tag->name), sizeof tag->name};
  } else {
    const SocSourceTag& soc = h.v.soc.tag;
    // The stored length counts one more than the name: 6 gives 5 characters, 0 gives none.
    const size_t length = soc.length == 0 ? 0 : size_t(soc.length) - 1;
    name = {reinterpret_cast<const char*>(soc.name), length < sizeof soc.name ? length : 8};
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  // The view points into h, so the entry must outlive the facts.
  f.tag = name;
  return f;
}

NoteClass class_of(const portlog_entry& h) {
  if (h.kind == PORTLOG_ENTRY_REJECT) return NoteClass::kReject;
  // A reason other than 0 wins over the code: even a waiting code is then a loss.
  if (h.v.diagnostic.reason != 0) return NoteClass::kLoss;
  switch (h.code) {
    case PORTLOG_DIAG_WAITING:
    case PORTLOG_DIAG_HOST_SHORT:
    case PORTLOG_DIAG_HOST_PARTIAL:
      return NoteClass::kWaiting;
    default:
      return NoteClass::kReject;
  }
}

std::string_view class_name(NoteClass c) {
  switch (c) {
    case NoteClass::kWaiting:
      return "waiting";
    case NoteClass::kLoss:
      return "loss";
    case NoteClass::kReject:
      return "reject";
  }
  return "reject";
}

std::string_view protocol_name(uint32_t protocol) {
  switch (protocol) {
    case PORTLOG_PROTOCOL_COMMON:
      return "common";
    case PORTLOG_PROTOCOL_SOC:
      return "soc";
    case PORTLOG_PROTOCOL_HOST:
      return "host";
    default:
      return "diag";
  }
}

}  // namespace portlog::cli
