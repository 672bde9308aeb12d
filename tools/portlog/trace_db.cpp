/*
 * Loads a trace catalogue into the library's table and writes entries out as the same kind of CSV.
 * read_trace_db takes the file whole through read_catalogue, then hands its bytes to table_of_csv,
 * which turns a library failure into a message. Failures return false or null with `error` set; on
 * success `error` is left as it was.
 */
#include "trace_db.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace portlog::cli {
namespace {

std::string hex_id(uint32_t id) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08X", unsigned(id));
  return s;
}

}  // namespace

bool read_catalogue(const std::string& path, std::string& csv, std::string& error) {
  csv.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = "cannot read trace catalogue " + path + ": " + std::strerror(errno);
    return false;
  }
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) csv.append(chunk, n);
  // fread returns 0 both at end of file and on a read error, so the stream's flag decides, and it
  // must be read before fclose.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) error = "error while reading trace catalogue " + path;
  return !failed;
}

portlog_table* read_trace_db(const std::string& path, std::string& error) {
  std::string csv;
  return read_catalogue(path, csv, error) ? table_of_csv(csv, path, error) : nullptr;
}

portlog_table* table_of_csv(std::string_view csv, const std::string& name, std::string& error) {
  portlog_table* table = nullptr;
  // Read only after PORTLOG_ERROR_CATALOGUE; it is not initialised here.
  portlog_catalogue_error fault;
  const int32_t r = portlog_table_from_csv(csv.data(), csv.size(), &table, &fault);
  if (r == PORTLOG_OK) return table;
  if (r == PORTLOG_ERROR_CATALOGUE)
    error =
        name + ":" + std::to_string(fault.line) + ": " + std::string(fault.message, fault.length);
  else
    error = "no memory for the trace table of " + name;
  return nullptr;
}

std::string format_trace_db(const std::vector<TraceText>& entries) {
  std::string out = "id,text\n";
  for (const TraceText& e : entries) {
    out += hex_id(e.id);
    out += ",\"";
    for (const char c : e.text) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        // Doubled so that a backslash followed by n (written \\n) stays distinct from a line feed
        // (written \n).
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\"\"";
          break;
        default:
          out += c;
      }
    }
    out += "\"\n";
  }
  return out;
}

}  // namespace portlog::cli
