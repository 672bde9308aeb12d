// What the report and the timeline read of a record besides the line or
// object the decoder shows of it: its level, its source and, for a
// diagnostic, its class. The one place where they are taken from a record.
#pragma once

#include <cstdint>
#include <string_view>

#include "portlog.h"

namespace portlog::cli {

struct EntryFacts {
  char level = 0;        // 'N' 'E' 'W' 'I' 'D' 'V'; 0 for none
  std::string_view tag;  // the source's name without trailing blanks; empty for none
};

// Of a log or raw entry; other records have neither.
EntryFacts facts_of(uint32_t protocol, const portlog_entry& h);

// What a diagnostic says: that bytes wait for more ("rest N byte"), that
// bytes were lost, or why a frame or packet was rejected. Rejects themselves
// are of the reject class.
enum class NoteClass : uint8_t { kWaiting, kLoss, kReject };
NoteClass class_of(const portlog_entry& h);
// "waiting", "loss", "reject".
std::string_view class_name(NoteClass c);

// "common", "soc", "host", "diag".
std::string_view protocol_name(uint32_t protocol);

}  // namespace portlog::cli
