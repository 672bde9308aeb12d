// The records of a stream as text lines and JSON objects, and the ledger as
// the summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output.h"
#include "portlog.h"

namespace portlog::cli {

// An entry's or reject's text line after its time, input name and colour,
// without its line end. `high`: bytes 0x80-0xFF as \xHH too; `stamps` false:
// raw records show 0 seconds and 0 microseconds.
void entry_text(Line& l, uint32_t protocol, const portlog_entry& h, const uint8_t* payload,
                bool high, bool stamps);
// An entry's or reject's JSON object after its "offset", to its end and line
// end.
void entry_json(Line& l, uint32_t protocol, const portlog_entry& h, const uint8_t* payload,
                bool stamps);
// A diagnostic's line after its time and input name: "offset N: TEXT" and the
// line end.
void diagnostic_text(Line& l, const portlog_entry& h, const uint8_t* payload);
// A diagnostic's JSON object after its "offset", to its end and line end.
void diagnostic_json(Line& l, const portlog_entry& h, const uint8_t* payload);

// "log", "data", ... as the JSON objects' "kind" say.
std::string_view kind_name(uint32_t kind);
// A SoC log entry's source name, as its tag's length says.
std::string_view soc_name(const SocSourceTag& tag);

// The ledger in one line: "read N bytes: E entries (KIND n, ...), R rejects
// (CODE xn B bytes, ...), D bytes dropped (REASON xn B bytes, ...), G
// diagnostics".
std::string summary(const portlog_ledger& l);

// The number of entries: records other than rejects and diagnostics.
uint64_t entries_of(const portlog_ledger& l);

}  // namespace portlog::cli
