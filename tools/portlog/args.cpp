#include "args.h"

namespace portlog::cli {

bool parse_number(std::string_view s, uint64_t max, uint64_t& value) {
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
    if (digit > max || v > (max - digit) / base) return false;
    v = v * base + digit;
  }
  value = v;
  return true;
}

}  // namespace portlog::cli
