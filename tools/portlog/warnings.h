// What the end of a decode says of an input whose bytes do not look like its
// protocol's.
#pragma once

#include <cstdint>
#include <string>

#include "portlog.h"

namespace portlog::cli {

// Inputs of at least this many bytes are judged by the share of their bytes
// that decoded to entries: under kLeastShare percent does not look like the
// protocol. (Random bytes decode to a few percent of common-log entries,
// since the protocol's frames are recognised by their flags alone; a
// capture of the protocol, damaged or not, decodes nearly whole.)
constexpr uint64_t kJudgedFrom = 64u << 10;
constexpr uint64_t kLeastShare = 10;

// The warning line (without its line end) for an input that does not look
// like data of `protocol`, or nothing:
// - from kJudgedFrom bytes read, when under kLeastShare percent of them
//   decoded: "warning: this does not look like host data: 34060 of 50000000
//   bytes decoded (under 10%) — wrong --protocol, or a catalogue missing?";
// - below, when bytes were read and no entry decoded: "warning: no entry
//   decoded — wrong --protocol, or a catalogue missing?".
std::string input_warning(const portlog_ledger& l, uint32_t protocol);

}  // namespace portlog::cli
