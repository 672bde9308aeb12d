// The trace catalogue: a CSV file of identifiers and format texts, which the
// library reads and checks (portlog_table_from_csv has the rules), and the
// catalogue that make-sample writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "portlog.h"

namespace portlog::cli {

struct TraceText {
  uint32_t id;
  std::string text;  // without its NUL
  bool operator==(const TraceText&) const = default;
};

// Reads the file at `path` whole; false with `error` set.
bool read_catalogue(const std::string& path, std::string& csv, std::string& error);

// The library's table of the catalogue at `path`, read and checked whole; null
// with `error` set ("NAME:LINE: what is wrong" for a bad catalogue).
portlog_table* read_trace_db(const std::string& path, std::string& error);

// The same for a catalogue's text, named `name` in messages.
portlog_table* table_of_csv(std::string_view csv, const std::string& name, std::string& error);

// A catalogue of the entries, header first, one line per entry, that the
// library reads back as the same entries.
std::string format_trace_db(const std::vector<TraceText>& entries);

}  // namespace portlog::cli
