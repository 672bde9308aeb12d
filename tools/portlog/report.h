// portlog report: captures decoded into one self-contained HTML page with
// their header, rate chart, entries table and notes.
#pragma once

#include <string>
#include <vector>

namespace portlog::cli {

extern const char kReportUsage[];

int report_command(const std::vector<std::string>& args);

}  // namespace portlog::cli
