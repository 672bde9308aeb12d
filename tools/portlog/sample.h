// portlog make-sample: deterministic sample captures and their catalogues.
#pragma once

#include <string>
#include <vector>

namespace portlog::cli {

extern const char kMakeSampleUsage[];

// Where make-sample puts the trace catalogue of OUT when --trace-db is not
// given: OUT with its extension replaced by ".csv" (or ".csv" appended).
std::string catalogue_path(const std::string& out);

int make_sample_command(const std::vector<std::string>& args);

}  // namespace portlog::cli
