/*
 * Appends JSON text to a caller's string, with a single flag to tell whether a comma is due.
 */
#include "json.h"

namespace portlog::cli {

void json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    const auto c = uint8_t(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(ch);
    } else {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(escape, 6);
    }
  }
  out.push_back('"');
}

Json& Json::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  json_string(out_, k);
  out_.push_back(':');
  return *this;
}

Json& Json::open(char bracket) {
  out_.push_back(bracket);
  first_ = true;
  return *this;
}

Json& Json::close(char bracket) {
  out_.push_back(bracket);
  // The closed value was itself a member of what encloses it, so the next one there needs a comma;
  // this is why no stack is kept.
  first_ = false;
  return *this;
}

Json& Json::element() {
  if (!first_) out_.push_back(',');
  first_ = false;
  return *this;
}

}  // namespace portlog::cli
