// portlog make-sample: deterministic sample captures.
#pragma once

#include <string>
#include <vector>

namespace portlog::cli {

int make_sample_command(const std::vector<std::string>& args);

}  // namespace portlog::cli
