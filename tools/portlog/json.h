// JSON text that the tool writes of its own (the library writes the
// records' objects).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace portlog::cli {

// `s` as a JSON string literal, quotes included, appended to `out`. Each
// byte of 0x80 and above stands as the code point of the same number
// (\u0080 to \u00ff), as in the records' objects, so no byte is lost.
void json_string(std::string& out, std::string_view s);

// A JSON object or array written member by member.
class Json {
 public:
  explicit Json(std::string& out) : out_(out) {}
  Json& raw(std::string_view s) {
    out_.append(s);
    return *this;
  }
  Json& key(std::string_view k);  // `,"k":` (no comma first in an object or array)
  Json& text(std::string_view k, std::string_view v) { return key(k).string(v); }
  Json& number(std::string_view k, uint64_t v) { return key(k).raw(std::to_string(v)); }
  Json& signed_number(std::string_view k, int64_t v) { return key(k).raw(std::to_string(v)); }
  Json& string(std::string_view v) {
    json_string(out_, v);
    return *this;
  }
  // Opens and closes objects and arrays, keyed or as elements.
  Json& open(char bracket);
  Json& open(std::string_view k, char bracket) { return key(k).open(bracket); }
  Json& close(char bracket);
  // An element of an array: a comma before all but the first.
  Json& element();

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace portlog::cli
