// A stream's byte ledger as the summary line.
#pragma once

#include <cstdint>
#include <string>

#include "portlog.h"

namespace portlog::cli {

// The ledger in one line: "read N bytes: E entries (KIND n, ...), R rejects
// (CODE xn B bytes, ...), D bytes dropped (REASON xn B bytes, ...), G
// diagnostics".
std::string summary(const portlog_ledger& l);

// The number of entries: records other than rejects and diagnostics.
uint64_t entries_of(const portlog_ledger& l);

}  // namespace portlog::cli
