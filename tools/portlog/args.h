// Command-line values and options shared by the commands.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace portlog::cli {

// A whole text as a number: decimal digits, or hexadecimal digits after "0x"
// or "0X"; no sign, no spaces. False when it is not one or exceeds `max`.
bool parse_number(std::string_view s, uint64_t max, uint64_t& value);

// One option a command knows.
struct Option {
  enum Takes : uint8_t {
    kFlag,      // --name
    kValue,     // --name VALUE or --name=VALUE
    kOptional,  // --name, or --name=VALUE
  };
  std::string_view name;  // with its dashes
  Takes takes;
  bool repeatable = false;
};

// What a command line holds: the values given to each option, in order (a
// flag's value is empty), and the operands.
struct Options {
  std::map<std::string, std::vector<std::string>, std::less<>> given;
  std::vector<std::string> operands;
  bool help = false;  // --help was given

  bool has(std::string_view name) const { return given.find(name) != given.end(); }
  // The value of an option given once; `fallback` when it was not given.
  std::string value(std::string_view name, std::string fallback = {}) const;
  // Every value of a repeatable option.
  std::vector<std::string> values(std::string_view name) const;
};

// Parses the arguments after COMMAND. "--" ends the options; "-" is an
// operand; "--help" is known to every command. An unknown option, a missing
// or unexpected value and a second use of an option that is not repeatable
// are errors, with `error` saying which.
bool parse_options(std::string_view command, const std::vector<std::string>& args,
                   std::span<const Option> known, Options& out, std::string& error);

}  // namespace portlog::cli
