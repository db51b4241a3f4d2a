#pragma once
// A small command-line flag parser: every flag may be written after one hyphen or
// two, "-name=value" or "-name value" (booleans only take "="), parsing stops at
// the first word that is not a flag. Its refusals and its usage listing are part
// of the collector's interface, so their wording is fixed here.
//
// Parsing is a pure function: it returns the values or a refusal, and the caller
// decides what to print and how to end.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace diagsnap {

enum class FlagKind { Boolean, Value, Integer };

struct FlagSpec {
  std::string name;
  FlagKind kind;
  std::string usage;
};

// Values of the flags seen on a command line. A flag not given reads as false,
// "" or 0, the parser's own defaults.
struct ParsedFlags {
  std::map<std::string, bool> booleans;
  std::map<std::string, std::string> values;
  std::map<std::string, int64_t> integers;
  std::vector<std::string> rest;  // the words after the options

  bool Bool(const std::string& name) const;
  std::string Text(const std::string& name) const;
  int64_t Int(const std::string& name) const;
};

// Why a command line was refused: the message line (without newline) and the
// exit status the program ends with.
struct ParseRefusal {
  std::string message;
  int exitStatus = 2;
};

// args: the words after the program's name.
std::expected<ParsedFlags, ParseRefusal> ParseFlags(const std::vector<std::string>& args,
                                                    const std::vector<FlagSpec>& flags);

// "Usage of <program>:" and one entry per flag in byte order of the names.
std::string UsageListing(std::string_view program, const std::vector<FlagSpec>& flags);

// The text written to standard error for a refusal: the message line, then the usage listing.
std::string RefusalText(const ParseRefusal& refusal, std::string_view program, const std::vector<FlagSpec>& flags);

// The value in double quotes, with backslash escapes for quotes, backslashes,
// control characters, non-printable characters and bytes that are not UTF-8.
std::string QuoteForMessage(std::string_view value);

// A signed 64-bit whole number: optional sign, then decimal digits, or digits
// after "0x" (hex), "0b" (binary), "0o" or a leading "0" (octal). The error is
// "parse error" or "value out of range".
std::expected<int64_t, std::string> ParseFlagInteger(std::string_view text);

}  // namespace diagsnap
