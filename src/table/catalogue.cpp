// portlog_table_from_csv: a trace catalogue, CSV of `id,text` records, read,
// checked and built into a table (the rules are in the header).
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "table/trace_table.h"

namespace portlog {
namespace {

constexpr size_t kMaxText = kTraceTextSize - 1;  // kept whole with its NUL

// Why a catalogue cannot be read: the line at fault and what is wrong.
struct Fault {
  uint32_t line = 0;
  std::string message;
};

// The records of CSV text, RFC 4180, one at a time.
class CsvReader {
 public:
  explicit CsvReader(std::string_view csv) : s_(csv) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
  }

  // The next record's fields (at most 3 are kept, all are counted) and the
  // line it starts on; false at the end or on a fault (then `fault` is set).
  bool next(uint32_t& line, std::string (&fields)[3], size_t& count, Fault& fault) {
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
    line = line_;
    count = 0;
    for (;;) {
      std::string& field = fields[count < 3 ? count : 2];
      field.clear();
      if (!read_field(field, fault)) return false;
      ++count;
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
  static bool fail(Fault& fault, uint32_t line, const char* message) {
    fault = {line, message};
    return false;
  }

  bool read_field(std::string& field, Fault& fault) {
    const size_t start = i_;
    skip_blanks();
    if (i_ >= s_.size() || s_[i_] != '"') i_ = start;  // blanks before a quote only
    if (i_ < s_.size() && s_[i_] == '"') {
      const uint32_t opened = line_;
      ++i_;
      for (;;) {
        // The run up to the next quote, in one piece.
        const size_t quote = s_.find('"', i_);
        const size_t end = quote == std::string_view::npos ? s_.size() : quote;
        for (size_t at = s_.find('\n', i_); at < end; at = s_.find('\n', at + 1)) ++line_;
        field.append(s_.data() + i_, end - i_);
        if (quote == std::string_view::npos)
          return fail(fault, opened, "a quoted field opened here is not closed");
        i_ = quote + 1;
        if (i_ < s_.size() && s_[i_] == '"') {
          field += '"';
          ++i_;
          continue;
        }
        break;
      }
      skip_blanks();
      if (!at_field_end()) return fail(fault, line_, "characters after a closing quote");
      return true;
    }
    const size_t from = i_;
    while (!at_field_end()) {
      const char c = s_[i_];
      if (c == '"')
        return fail(fault, line_, "a quote inside an unquoted field (quote the whole field)");
      if (c == '\r') return fail(fault, line_, "a carriage return inside an unquoted field");
      ++i_;
    }
    field.assign(s_.data() + from, i_ - from);
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  uint32_t line_ = 1;
};

// A field as a message quotes it: control bytes and DEL as \xHH, so that
// the message is one line of text with no NUL inside.
std::string shown(std::string_view field) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : field) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal, or hexadecimal after 0x, of 32 bits.
bool parse_id(std::string_view s, uint32_t& id) {
  uint64_t base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  for (const char c : s) {
    uint64_t digit;
    if (c >= '0' && c <= '9')
      digit = uint64_t(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = uint64_t(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = uint64_t(c - 'A' + 10);
    else
      return false;
    v = v * base + digit;
    if (v > 0xFFFFFFFFu) return false;
  }
  id = uint32_t(v);
  return true;
}

// Appends the text with its escapes replaced; false with a message for a
// bad one.
bool unescape(std::string_view in, std::string& out, std::string& problem) {
  for (size_t i = 0; i < in.size(); ++i) {
    // The plain run up to a backslash or a NUL (find_first_of would search
    // the set once per byte).
    size_t end = i;
    while (end < in.size() && in[end] != '\\' && in[end] != '\0') ++end;
    out.append(in.data() + i, end - i);
    i = end;
    if (i == in.size()) break;
    if (in[i] == '\0') return problem = "the text holds a NUL byte", false;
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
        problem += shown(in.substr(i, 1));
        problem += " in the text (\\n \\r \\t \\\\ are known)";
        return false;
    }
  }
  return true;
}

// Equal but for the letter case (ASCII).
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20) || (a[i] | 0x20) < 'a' || (a[i] | 0x20) > 'z') return false;
  return true;
}

// A record's entry, its text at `at` in the arena.
struct Parsed {
  uint32_t id;
  uint32_t line;
  size_t at;
  size_t length;
};

bool parse(std::string_view csv, std::vector<Parsed>& parsed, std::string& arena, Fault& fault) {
  CsvReader reader(csv);
  std::string fields[3];
  size_t count;
  uint32_t line;
  bool first = true;
  auto fail = [&](uint32_t at, std::string message) {
    fault = {at, std::move(message)};
    return false;
  };
  while (reader.next(line, fields, count, fault)) {
    const bool header =
        first && count == 2 && same_letters(fields[0], "id") && same_letters(fields[1], "text");
    first = false;
    if (header) continue;
    if (count != 2)
      return fail(line, "expected 2 fields (id,text), found " + std::to_string(count) +
                            (count > 2 ? "; quote a text that holds a comma" : ""));
    uint32_t id;
    if (!parse_id(trim(fields[0]), id))
      return fail(line,
                  "id \"" + shown(fields[0]) + "\" is not a decimal or 0x-hex number of 32 bits");
    const size_t at = arena.size();
    std::string problem;
    if (!unescape(fields[1], arena, problem)) return fail(line, problem);
    const size_t length = arena.size() - at;
    if (length > kMaxText)
      return fail(line, "the text is " + std::to_string(length) +
                            " bytes long; the table keeps at most " + std::to_string(kMaxText));
    parsed.push_back({id, line, at, length});
  }
  return fault.line == 0;
}

void set_error(portlog_catalogue_error* error, const Fault& fault) {
  if (error == nullptr) return;
  *error = {};
  error->line = fault.line;
  const size_t n = fault.message.size() < sizeof error->message - 1 ? fault.message.size()
                                                                    : sizeof error->message - 1;
  std::memcpy(error->message, fault.message.data(), n);
  error->length = uint32_t(n);
}

}  // namespace
}  // namespace portlog

using namespace portlog;

extern "C" PORTLOG_API int32_t portlog_table_from_csv(const char* text, uint64_t size,
                                                      portlog_table** table,
                                                      portlog_catalogue_error* error) {
  if (table == nullptr || (text == nullptr && size != 0)) return PORTLOG_ERROR_ARGUMENT;
  if (size > SIZE_MAX) return PORTLOG_ERROR_MEMORY;
  try {
    std::vector<Parsed> parsed;
    std::string arena;
    Fault fault;
    if (!parse({text != nullptr ? text : "", size_t(size)}, parsed, arena, fault)) {
      set_error(error, fault);
      return PORTLOG_ERROR_CATALOGUE;
    }
    std::vector<TraceCandidate> candidates;
    candidates.reserve(parsed.size());
    for (const Parsed& p : parsed)
      candidates.push_back({p.id, std::string_view(arena).substr(p.at, p.length), p.line});
    TableFault conflict;
    portlog_table* t = table_build(candidates, conflict);
    if (t == nullptr) {
      // Texts are checked as they are read: only two texts for one id are left.
      char id[16];
      std::snprintf(id, sizeof id, "0x%08X", unsigned(conflict.at->id));
      set_error(error, {conflict.at->line, std::string("id ") + id + " is on line " +
                                               std::to_string(conflict.earlier->line) +
                                               " already, with another text"});
      return PORTLOG_ERROR_CATALOGUE;
    }
    *table = t;
    return PORTLOG_OK;
  } catch (const std::bad_alloc&) {
    return PORTLOG_ERROR_MEMORY;
  }
}
