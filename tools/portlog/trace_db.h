// The trace catalogue: a CSV file of identifiers and format texts, read,
// checked and sorted before anything is handed to the library's table.
//
// Format: records of two fields, id and text, with an optional first record
// "id,text". Fields follow RFC 4180: a field may be quoted with double
// quotes, inside which "" stands for a quote and commas and line breaks are
// kept, with blanks allowed before the opening and after the closing quote;
// records end in LF or CR LF; lines that are empty or hold only blanks are
// skipped, and so is a UTF-8 byte-order mark at the start. The header is
// recognised in any letter case. The id is decimal or 0x-hex, at most
// 0xFFFFFFFF, with optional spaces around it. In the text, the escapes \n,
// \r, \t and \\ (a doubled backslash) stand for a line feed, a carriage
// return, a tab and a backslash; any other backslash is an error. A text
// holds no NUL byte and at most kMaxTraceText bytes, so that it is kept
// whole with its NUL. An id given twice with the same text counts once; with
// another text it is an error.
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

constexpr size_t kMaxTraceText = PORTLOG_TRACE_TEXT_SIZE - 1;

// Parses a whole catalogue. On success `entries` holds every entry in
// ascending order of id (compared unsigned). On failure it is empty and
// `error` reads "NAME:LINE: what is wrong".
bool parse_trace_db(std::string_view csv, const std::string& name, std::vector<TraceText>& entries,
                    std::string& error);

// Reads the file at `path` whole; false with `error` set.
bool read_catalogue(const std::string& path, std::string& csv, std::string& error);

// Reads and parses the file at `path`.
bool read_trace_db(const std::string& path, std::vector<TraceText>& entries, std::string& error);

// A catalogue in the format above, header first, one line per entry; parsing
// it gives the entries back.
std::string format_trace_db(const std::vector<TraceText>& entries);

// The library's trace table of the entries; null with `error` set when it
// cannot be made.
portlog_table* make_table(const std::vector<TraceText>& entries, std::string& error);

}  // namespace portlog::cli
