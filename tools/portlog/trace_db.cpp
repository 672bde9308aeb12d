#include "trace_db.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "args.h"

namespace portlog::cli {
namespace {

struct Record {
  uint32_t line;  // where the record starts
  std::vector<std::string> fields;
};

class CsvReader {
 public:
  CsvReader(std::string_view csv, const std::string& name) : s_(csv), name_(name) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
  }

  // The next record; false at the end or on an error (then `error` is set).
  bool next(Record& record, std::string& error) {
    // Lines that are empty or hold only blanks.
    for (;;) {
      const size_t start = i_;
      skip_blanks();
      if (i_ >= s_.size()) return false;
      if (!line_end()) {
        i_ = start;
        break;
      }
    }
    record.line = line_;
    record.fields.clear();
    for (;;) {
      std::string field;
      if (!read_field(field, error)) return false;
      record.fields.push_back(std::move(field));
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      line_end();
      return true;
    }
  }

 private:
  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // Steps over a line end at the cursor, if there is one.
  bool line_end() {
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '\n') {
      i_ += 1;
    } else if (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
      i_ += 2;
    } else {
      return false;
    }
    ++line_;
    return true;
  }
  bool at_field_end() const {
    return i_ >= s_.size() || s_[i_] == ',' || s_[i_] == '\n' ||
           (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n');
  }
  bool fail(uint32_t line, const std::string& message, std::string& error) const {
    error = name_ + ":" + std::to_string(line) + ": " + message;
    return false;
  }

  bool read_field(std::string& field, std::string& error) {
    const size_t start = i_;
    skip_blanks();
    if (i_ >= s_.size() || s_[i_] != '"') i_ = start;  // blanks before a quote only
    if (i_ < s_.size() && s_[i_] == '"') {
      const uint32_t opened = line_;
      ++i_;
      for (;;) {
        if (i_ >= s_.size()) return fail(opened, "a quoted field opened here is not closed", error);
        const char c = s_[i_++];
        if (c == '"') {
          if (i_ < s_.size() && s_[i_] == '"') {
            field += '"';
            ++i_;
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        field += c;
      }
      skip_blanks();
      if (!at_field_end()) return fail(line_, "characters after a closing quote", error);
      return true;
    }
    while (!at_field_end()) {
      const char c = s_[i_];
      if (c == '"')
        return fail(line_, "a quote inside an unquoted field (quote the whole field)", error);
      if (c == '\r') return fail(line_, "a carriage return inside an unquoted field", error);
      field += c;
      ++i_;
    }
    return true;
  }

  std::string_view s_;
  const std::string& name_;
  size_t i_ = 0;
  uint32_t line_ = 1;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Replaces the text's escapes; false with a message for a bad one.
bool unescape(std::string_view in, std::string& out, std::string& problem) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '\0') return problem = "the text holds a NUL byte", false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == in.size())
      return problem = "the text ends in a lone backslash (\\\\ for one)", false;
    switch (in[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        problem = "unknown escape \\";
        problem += in[i];
        problem += " in the text (\\n \\r \\t \\\\ are known)";
        return false;
    }
  }
  return true;
}

// Equal but for the letter case (ASCII).
bool same_letters(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string hex_id(uint32_t id) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08X", unsigned(id));
  return s;
}

}  // namespace

bool parse_trace_db(std::string_view csv, const std::string& name, std::vector<TraceText>& entries,
                    std::string& error) {
  entries.clear();
  struct Item {
    TraceText entry;
    uint32_t line;
  };
  std::vector<Item> items;
  CsvReader reader(csv, name);
  Record r;
  bool first = true;
  auto fail = [&](uint32_t line, const std::string& message) {
    error = name + ":" + std::to_string(line) + ": " + message;
    return false;
  };
  error.clear();
  while (reader.next(r, error)) {
    const bool header = first && r.fields.size() == 2 && same_letters(r.fields[0], "id") &&
                        same_letters(r.fields[1], "text");
    first = false;
    if (header) continue;
    if (r.fields.size() != 2)
      return fail(r.line, "expected 2 fields (id,text), found " + std::to_string(r.fields.size()) +
                              (r.fields.size() > 2 ? "; quote a text that holds a comma" : ""));
    uint64_t id;
    if (!parse_number(trim(r.fields[0]), 0xFFFFFFFFu, id))
      return fail(r.line,
                  "id \"" + r.fields[0] + "\" is not a decimal or 0x-hex number of 32 bits");
    Item item{{uint32_t(id), {}}, r.line};
    std::string problem;
    if (!unescape(r.fields[1], item.entry.text, problem)) return fail(r.line, problem);
    if (item.entry.text.size() > kMaxTraceText)
      return fail(r.line, "the text is " + std::to_string(item.entry.text.size()) +
                              " bytes long; the table keeps at most " +
                              std::to_string(kMaxTraceText));
    items.push_back(std::move(item));
  }
  if (!error.empty()) return false;

  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.entry.id < b.entry.id; });
  // The sort is stable: of two items with one id, the earlier line comes first.
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0 && items[i].entry.id == entries.back().id) {
      if (items[i].entry.text == entries.back().text) continue;
      const uint32_t first_line = items[i - 1].line;
      entries.clear();
      return fail(items[i].line, "id " + hex_id(items[i].entry.id) + " is on line " +
                                     std::to_string(first_line) + " already, with another text");
    }
    entries.push_back(std::move(items[i].entry));
  }
  return true;
}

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
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) error = "error while reading trace catalogue " + path;
  return !failed;
}

bool read_trace_db(const std::string& path, std::vector<TraceText>& entries, std::string& error) {
  entries.clear();
  std::string csv;
  return read_catalogue(path, csv, error) && parse_trace_db(csv, path, entries, error);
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

portlog_table* make_table(const std::vector<TraceText>& entries, std::string& error) {
  std::vector<portlog_trace_entry> given;
  given.reserve(entries.size());
  for (const TraceText& e : entries)
    given.push_back({e.id, uint32_t(e.text.size()), e.text.data()});
  portlog_table* table = nullptr;
  uint32_t failed = 0;
  const int32_t r = portlog_table_create(given.data(), uint32_t(given.size()), &table, &failed);
  if (r == PORTLOG_OK) return table;
  error = r == PORTLOG_ERROR_MEMORY ? "no memory for the trace table"
                                    : "the library refused trace id " + hex_id(failed);
  return nullptr;
}

}  // namespace portlog::cli
