// A stream's byte ledger as the summary line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "portlog.h"

namespace portlog::cli {

// Appends the rendering of `record` (its head and payload) to `to`, through
// `scratch`, which grows as a record needs. Throws std::bad_alloc when the
// library cannot render it: a record a stream wrote always renders.
void render(const portlog_entry& record, const portlog_render_options& options,
            std::vector<char>& scratch, std::string& to);

// The ledger in one line: "read N bytes: E entries (KIND n, ...), R rejects
// (CODE xn B bytes, ...), D bytes dropped (REASON xn B bytes, ...), G
// diagnostics".
std::string summary(const portlog_ledger& l);

// The number of entries: records other than rejects and diagnostics.
uint64_t entries_of(const portlog_ledger& l);

}  // namespace portlog::cli
