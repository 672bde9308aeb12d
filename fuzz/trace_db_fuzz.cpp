// portlog_table_from_csv, the library's reader of trace catalogues, on any
// text.
//
// The input is the catalogue. On success the table's entries must be in
// strictly ascending order of id compared unsigned (an id given twice with
// one text counts once), every text without a NUL byte and shorter than
// PORTLOG_TRACE_TEXT_SIZE, and the catalogue that the tool's make-sample
// writes for them (format_trace_db) must read back as the same entries. On
// failure the table must be left alone and the fault must name one of the
// text's lines, with a message.
#include <cinttypes>
#include <cstring>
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

// The table's entries, in its order.
std::vector<TraceText> entries_of(const portlog_table* table) {
  std::vector<TraceText> out;
  uint32_t id, length;
  const char* text;
  for (uint32_t i = 0; portlog_table_entry(table, i, &id, &text, &length) == 1; ++i)
    out.push_back({id, std::string(text, length)});
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view csv(reinterpret_cast<const char*>(data), size);
  portlog_table* const kUntouched = reinterpret_cast<portlog_table*>(uintptr_t(8));
  portlog_table* table = kUntouched;
  portlog_catalogue_error fault;
  const int32_t r = portlog_table_from_csv(csv.data(), csv.size(), &table, &fault);
  if (r != PORTLOG_OK) {
    FUZZ_CHECK(r == PORTLOG_ERROR_CATALOGUE, "result %d", int(r));
    FUZZ_CHECK(table == kUntouched, "a table after an error");
    FUZZ_CHECK(fault.length == std::strlen(fault.message) && fault.length > 0, "message \"%s\"",
               fault.message);
    check_error(kName + ":" + std::to_string(fault.line) + ": " + fault.message, csv);
    return 0;
  }

  const std::vector<TraceText> entries = entries_of(table);
  portlog_table_release(table);
  for (size_t i = 0; i < entries.size(); ++i) {
    const TraceText& e = entries[i];
    if (i > 0) FUZZ_CHECK(entries[i - 1].id < e.id, "id %08x after %08x", e.id, entries[i - 1].id);
    FUZZ_CHECK(e.text.size() < PORTLOG_TRACE_TEXT_SIZE, "text of %zu bytes", e.text.size());
    FUZZ_CHECK(e.text.find('\0') == std::string::npos, "NUL in the text of %08x", e.id);
  }

  std::string error;
  portlog_table* again = table_of_csv(format_trace_db(entries), kName, error);
  FUZZ_CHECK(again != nullptr, "formatted catalogue refused: %s", error.c_str());
  const std::vector<TraceText> back = entries_of(again);
  portlog_table_release(again);
  FUZZ_CHECK(back == entries, "formatted catalogue gives %zu entries, not the %zu written",
             back.size(), entries.size());
  return 0;
}
