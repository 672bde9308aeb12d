// portlog decode: one or more inputs decoded as their bytes arrive, and the
// byte ledger of each at the end.
#pragma once

#include <string>
#include <vector>

namespace portlog::cli {

extern const char kDecodeUsage[];

int decode_command(const std::vector<std::string>& args);

}  // namespace portlog::cli
