// The files of the report's page, carried by the tool (made at build time
// from report/ by cmake/embed_files.cmake).
#pragma once

#include <string_view>

namespace portlog::cli::assets {

extern const std::string_view kFrame;   // the page, with its @MARKERS@
extern const std::string_view kStyle;   // its style sheet
extern const std::string_view kScript;  // its script
extern const std::string_view kUplotScript, kUplotStyle, kUplotLicense;
extern const std::string_view kFflateScript, kFflateLicense;

}  // namespace portlog::cli::assets
