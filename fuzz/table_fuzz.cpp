// portlog_table_create on hostile entries, against a plain model.
//
// The input is a list of entries: a 16-bit identifier (few distinct ones, so
// that they repeat), a length byte (scaled, so that some texts are too long)
// and that many text bytes, NUL bytes included. The table must hold every
// distinct identifier with its text up to its NUL, or refuse with the fault
// of the lowest identifier at fault.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"

using namespace portlog;
using namespace portlog::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string filler(4 * PORTLOG_TRACE_TEXT_SIZE, 'x');
  std::vector<portlog_trace_entry> entries;
  std::vector<std::string> texts;
  texts.reserve(size);
  for (size_t at = 0; at + 3 <= size;) {
    const uint32_t id = uint32_t(data[at]) | (uint32_t(data[at + 1] & 0x81) << 24);
    const uint32_t code = data[at + 2];
    at += 3;
    // Codes from 250 on stand for texts around the length limit.
    const size_t length = code < 250 ? code : PORTLOG_TRACE_TEXT_SIZE - 2 + (code - 250);
    std::string text;
    if (code < 250) {
      text.assign(reinterpret_cast<const char*>(data + at), std::min(length, size - at));
      at += text.size();
    } else {
      text = filler.substr(0, length);
    }
    texts.push_back(text);
    entries.push_back({id, uint32_t(text.size()), texts.back().data()});
  }

  // The model: each identifier's texts up to their NUL.
  std::map<uint32_t, std::vector<std::string>> model;
  for (const portlog_trace_entry& e : entries) {
    const std::string text(e.text, e.length);
    model[e.id].push_back(text.substr(0, text.find('\0')));
  }
  int32_t expected = PORTLOG_OK;
  uint32_t fault = 0;
  for (const auto& [id, texts_of_id] : model) {
    const std::vector<std::string>& given = texts_of_id;
    const bool too_long = std::any_of(given.begin(), given.end(), [](const std::string& t) {
      return t.size() > PORTLOG_TRACE_TEXT_SIZE;
    });
    const bool differ = std::any_of(given.begin(), given.end(),
                                    [&](const std::string& t) { return t != given[0]; });
    if (too_long || differ) {
      // The first fault in the order the entries of this identifier came.
      expected = PORTLOG_ERROR_DUPLICATE_ID;
      for (size_t i = 0; i < given.size(); ++i) {
        if (given[i].size() > PORTLOG_TRACE_TEXT_SIZE) {
          expected = PORTLOG_ERROR_TEXT_TOO_LONG;
          break;
        }
        if (given[i] != given[0]) break;
      }
      fault = id;
      break;
    }
  }

  portlog_table* table = nullptr;
  uint32_t failed = 0xFFFFFFFF;
  const int32_t r = portlog_table_create(entries.data(), uint32_t(entries.size()), &table, &failed);
  FUZZ_CHECK(r == expected, "result %d, expected %d", r, expected);
  if (r != PORTLOG_OK) {
    FUZZ_CHECK(table == nullptr && failed == fault, "fault named %08x, expected %08x", failed,
               fault);
    return 0;
  }
  FUZZ_CHECK(portlog_table_count(table) == model.size(), "%u identifiers, expected %zu",
             portlog_table_count(table), model.size());
  for (const auto& [id, given] : model) {
    const char* text = nullptr;
    uint32_t length = 0;
    FUZZ_CHECK(portlog_table_find(table, id, &text, &length) == 1, "%08x not found", id);
    FUZZ_CHECK(std::string(text, length) == given[0], "text of %08x", id);
    FUZZ_CHECK(portlog_table_find(table, id ^ 0x40000000, nullptr, nullptr) == 0, "%08x found",
               id ^ 0x40000000);
  }
  portlog_table_release(table);
  return 0;
}
