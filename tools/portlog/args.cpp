/*
 * Turns command-line text into numbers and into an Options value. parse_options walks the
 * arguments once and sorts each into an operand, the help flag or an option from the caller's
 * table; value and values later look up what it stored under the option's dashed name. Failures
 * come back as false, with a message for options but none for numbers.
 */
#include "args.h"

namespace portlog::cli {

bool parse_number(std::string_view s, uint64_t max, uint64_t& value) {
  uint64_t base = 10;
  // The length test leaves a bare "0x" to the decimal path, where the x is refused.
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
    // Tested before multiplying, so v can neither pass max nor wrap. With max 65535 and v 6553,
    // digit 5 passes because 65530 / 10 is 6553, and digit 6 fails because 65529 / 10 is 6552.
    if (digit > max || v > (max - digit) / base) return false;
    v = v * base + digit;
  }
  value = v;
  return true;
}

std::string Options::value(std::string_view name, std::string fallback) const {
  const auto it = given.find(name);
  // front() needs a list that is not empty; parse_options stores at least one value, empty for a
  // flag, with each entry it creates.
  return it == given.end() ? fallback : it->second.front();
}

std::vector<std::string> Options::values(std::string_view name) const {
  const auto it = given.find(name);
  return it == given.end() ? std::vector<std::string>{} : it->second;
}

bool parse_options(std::string_view command, const std::vector<std::string>& args,
                   std::span<const Option> known, Options& out, std::string& error) {
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_end || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    const size_t eq = a.find('=');
    // Without '=', eq is npos and substr keeps the whole argument.
    const std::string_view name = std::string_view(a).substr(0, eq);
    if (name == "--help" && eq == std::string::npos) {
      out.help = true;
      continue;
    }
    const Option* option = nullptr;
    for (const Option& o : known)
      if (o.name == name) option = &o;
    if (option == nullptr) {
      error = "unknown option " + std::string(name) + " for " + std::string(command);
      return false;
    }
    std::string value;
    if (eq != std::string::npos) {
      if (option->takes == Option::kFlag) {
        error = std::string(name) + " takes no value";
        return false;
      }
      value = a.substr(eq + 1);
    } else if (option->takes == Option::kValue) {
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, so "--size --help" gives --size the
      // value "--help".
      value = args[++i];
    }
    std::vector<std::string>& values = out.given[std::string(name)];
    if (!values.empty() && !option->repeatable) {
      error = std::string(name) + " is given twice";
      return false;
    }
    values.push_back(std::move(value));
  }
  return true;
}

}  // namespace portlog::cli
