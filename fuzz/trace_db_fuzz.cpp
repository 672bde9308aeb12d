// parse_trace_db, the tool's reader of --trace-db catalogues, on any text.
//
// The input is the catalogue. On success the entries must be in strictly
// ascending order of id compared unsigned (an id given twice with one text
// counts once), every text without a NUL byte and at most kMaxTraceText
// bytes long, and the catalogue that format_trace_db writes for them must
// parse back to the same entries. On failure there must be no entries and the
// error must read "NAME:LINE: MESSAGE", LINE one of the text's lines.
#include <cinttypes>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "trace_db.h"

using namespace portlog::cli;

namespace {

const std::string kName = "fuzz.csv";

// The error's form; LINE lies between 1 and the number of lines in `csv`.
void check_error(const std::string& error, std::string_view csv) {
  const std::string_view e = error;
  FUZZ_CHECK(e.substr(0, kName.size() + 1) == kName + ":", "error \"%s\"", error.c_str());
  size_t at = kName.size() + 1;
  uint64_t line = 0;
  while (at < e.size() && e[at] >= '0' && e[at] <= '9' && line <= 0xFFFFFFFFu)
    line = line * 10 + uint64_t(e[at++] - '0');
  FUZZ_CHECK(at > kName.size() + 1 && e.substr(at, 2) == ": " && e.size() > at + 2, "error \"%s\"",
             error.c_str());
  uint64_t lines = 1;
  for (const char c : csv) lines += c == '\n';
  FUZZ_CHECK(line >= 1 && line <= lines, "error on line %" PRIu64 " of %" PRIu64 ": \"%s\"", line,
             lines, error.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  portlog::fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view csv(reinterpret_cast<const char*>(data), size);
  // Whatever the vector held before is replaced.
  std::vector<TraceText> entries = {{7, "left over"}};
  std::string error;
  if (!parse_trace_db(csv, kName, entries, error)) {
    FUZZ_CHECK(entries.empty(), "%zu entries after an error", entries.size());
    check_error(error, csv);
    return 0;
  }

  for (size_t i = 0; i < entries.size(); ++i) {
    const TraceText& e = entries[i];
    if (i > 0) FUZZ_CHECK(entries[i - 1].id < e.id, "id %08x after %08x", e.id, entries[i - 1].id);
    FUZZ_CHECK(e.text.size() <= kMaxTraceText, "text of %zu bytes", e.text.size());
    FUZZ_CHECK(e.text.find('\0') == std::string::npos, "NUL in the text of %08x", e.id);
  }

  const std::string again = format_trace_db(entries);
  std::vector<TraceText> back;
  FUZZ_CHECK(parse_trace_db(again, kName, back, error), "formatted catalogue refused: %s",
             error.c_str());
  FUZZ_CHECK(back == entries, "formatted catalogue gives %zu entries, not the %zu written",
             back.size(), entries.size());
  return 0;
}
