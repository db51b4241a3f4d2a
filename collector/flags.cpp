/*
 * Turns argument words into a ParsedFlags against a list of FlagSpec, and writes the texts for
 * refusals. ParseFlags goes through the words from left to right, finds each flag's spec, and
 * sends its value by kind to ParseBoolean, to ParseFlagInteger or straight into the values map.
 * The first bad word ends the parse with a ParseRefusal, and RefusalText sets its message above
 * the usage listing. Values shown in messages pass through QuoteForMessage, which escapes what
 * does not print.
 */
#include "collector/flags.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "common/utf8.h"

namespace diagsnap {
namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

std::unexpected<ParseRefusal> Refuse(std::string message) { return std::unexpected(ParseRefusal{std::move(message)}); }

// The match is exact, and the pointer leads into flags, so it is good only while that vector stays
// unchanged.
const FlagSpec* FindFlag(const std::vector<FlagSpec>& flags, std::string_view name) {
  for (const auto& flag : flags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
std::optional<bool> ParseBoolean(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  // Other spellings such as "yes" or "tRUE" are refused, as is the empty value of "-d=".
  return std::nullopt;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above every base in use, so a sign, dot or space fails the caller's digit test.
  return 99;
}

// ---- quoting for messages ----

bool InRanges(char32_t r, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  return std::any_of(ranges.begin(), ranges.end(), [r](const auto& range) {
    return r >= range.first && r <= range.second;
  });
}

// Printable as the messages mean it: letters, marks, numbers, punctuation,
// symbols and the ASCII space. Separators other than the space, format
// characters, private-use and unassigned code points are escaped.
bool IsPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // 0x80 to 0x9F are control characters.
  if (r < 0xA0) return false;
  static const std::initializer_list<std::pair<char32_t, char32_t>> kNotPrintable = {
      // separators
      {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
      {0x205F, 0x205F}, {0x3000, 0x3000},
      // format characters
      {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
      {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E},
      {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
      // private use
      {0xE000, 0xF8FF}, {0xF0000, 0x10FFFF},
  };
  if (InRanges(r, kNotPrintable)) return false;
  // Unassigned code points: the C library's Unicode tables know them.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without the locale, unassigned code points pass as printable; only the table above still holds
  // characters back.
  if (utf8 == static_cast<locale_t>(nullptr)) return true;
  return iswprint_l(static_cast<wint_t>(r), utf8) != 0;
}

// The lead byte carries the length and the top bits, each later byte six bits more: 0x20AC becomes
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

void AppendEscaped(std::string& out, char32_t r) {
  switch (r) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (IsPrintable(r)) {
    AppendUtf8(out, r);
  } else if (r < 0x20 || r == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
  }
}

}  // namespace

// This and the next two accessors read a flag that was not given as false, empty or 0, the same as
// one given with that value.
bool ParsedFlags::Bool(const std::string& name) const {
  auto it = booleans.find(name);
  return it != booleans.end() && it->second;
}

std::string ParsedFlags::Text(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

int64_t ParsedFlags::Int(const std::string& name) const {
  auto it = integers.find(name);
  return it == integers.end() ? 0 : it->second;
}

std::string QuoteForMessage(std::string_view value) {
  std::string out = "\"";
  while (!value.empty()) {
    // The loop ends only if DecodeUtf8 reports a width of at least 1 for a bad byte too. Of a bad
    // sequence just the first byte is printed per turn.
    const Utf8Char d = DecodeUtf8(value);
    if (!d.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(value[0]));
    } else {
      AppendEscaped(out, d.rune);
    }
    value.remove_prefix(d.width);
  }
  out += "\"";
  return out;
}

std::expected<int64_t, std::string> ParseFlagInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::unexpected(std::string(kParseError));

  int base = 10;
  // A prefix counts only in lower case and with something after it: "0x1F" is 31 and "010" is 8,
  // while "0x" and "0X1F" fall to the octal branch and fail on the x. A lone "0" is left empty
  // there, skips both loops and yields 0.
  if (text[0] == '0') {
    if (text.size() >= 3 && text[1] == 'x') {
      base = 16, text.remove_prefix(2);
    } else if (text.size() >= 3 && text[1] == 'b') {
      base = 2, text.remove_prefix(2);
    } else if (text.size() >= 3 && text[1] == 'o') {
      base = 8, text.remove_prefix(2);
    } else {
      base = 8, text.remove_prefix(1);
    }
  }

  // The digits are all checked before they are added up, so a text both malformed and too large is
  // a parse error, not a range error.
  for (char c : text) {
    if (DigitValue(c) >= base) return std::unexpected(std::string(kParseError));
  }
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  uint64_t magnitude = 0;
  for (char c : text) {
    const auto digit = static_cast<uint64_t>(DigitValue(c));
    // Tested before multiplying, so magnitude cannot wrap or pass kLimit. For 9223372036854775808
    // the bound at the last digit is 922337203685477580, just met; a final 9 lowers it to
    // 922337203685477579 and is out of range.
    if (magnitude > (kLimit - digit) / static_cast<uint64_t>(base)) return std::unexpected(std::string(kRangeError));
    magnitude = magnitude * static_cast<uint64_t>(base) + digit;
  }
  if (!negative && magnitude == kLimit) return std::unexpected(std::string(kRangeError));
  // 2^63 has no positive int64_t to negate, so the minimum is returned directly.
  if (negative) return magnitude == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// Options end at the first plain word, so a flag after it lands in rest unparsed. A flag given
// twice keeps its last value.
std::expected<ParsedFlags, ParseRefusal> ParseFlags(const std::vector<std::string>& args,
                                                    const std::vector<FlagSpec>& flags) {
  ParsedFlags parsed;
  size_t next = 0;
  while (next < args.size()) {
    const std::string& word = args[next];
    if (word.size() < 2 || word[0] != '-') break;  // a plain word or "-" alone ends the options
    size_t hyphens = 1;
    if (word[1] == '-') {
      hyphens = 2;
      if (word.size() == 2) {  // "--" ends the options and is dropped
        ++next;
        break;
      }
    }
    std::string name = word.substr(hyphens);
    // Turns away words like "---x" and "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return Refuse("bad flag syntax: " + word);
    ++next;

    bool hasValue = false;
    std::string value;
    // Only the first '=' splits: "-o=a=b" gives o the value "a=b". hasValue tells "-o=", an empty
    // value, from "-o", which may take the next word.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name.resize(eq);
    }

    const FlagSpec* flag = FindFlag(flags, name);
    if (flag == nullptr) return Refuse("flag provided but not defined: -" + name);

    if (flag->kind == FlagKind::Boolean) {
      // A boolean never takes the next word: "-d false" is -d, then the end of the options.
      if (!hasValue) {
        parsed.booleans[name] = true;
        continue;
      }
      const auto truth = ParseBoolean(value);
      if (!truth) {
        return Refuse(fmt::format("invalid boolean value {} for -{}: {}", QuoteForMessage(value), name, kParseError));
      }
      parsed.booleans[name] = *truth;
      continue;
    }

    if (!hasValue) {
      if (next == args.size()) return Refuse("flag needs an argument: -" + name);
      value = args[next++];  // whatever it looks like, even "-d"
    }
    if (flag->kind == FlagKind::Value) {
      parsed.values[name] = value;
      continue;
    }
    const auto number = ParseFlagInteger(value);
    if (!number) {
      return Refuse(fmt::format("invalid value {} for flag -{}: {}", QuoteForMessage(value), name, number.error()));
    }
    parsed.integers[name] = *number;
  }
  parsed.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return parsed;
}

std::string UsageListing(std::string_view program, const std::vector<FlagSpec>& flags) {
  std::vector<const FlagSpec*> sorted;
  for (const auto& flag : flags) sorted.push_back(&flag);
  // Pointers are sorted, so the caller's list keeps its own order.
  std::sort(sorted.begin(), sorted.end(), [](const FlagSpec* a, const FlagSpec* b) { return a->name < b->name; });

  std::string out = fmt::format("Usage of {}:\n", program);
  for (const FlagSpec* flag : sorted) {
    // "  -d" is 4 characters and keeps its usage beside it; "  -n int" is 8 and sends it to a new
    // line.
    std::string entry = "  -" + flag->name;
    if (flag->kind == FlagKind::Value) entry += " string";
    if (flag->kind == FlagKind::Integer) entry += " int";
    // A one-letter boolean is short enough to keep its usage on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag->usage) {
      if (c == '\n') {
        // Later usage lines get the same indent as a first line that was moved below its flag.
        entry += "\n    \t";
      } else {
        entry += c;
      }
    }
    out += entry + "\n";
  }
  return out;
}

std::string RefusalText(const ParseRefusal& refusal, std::string_view program, const std::vector<FlagSpec>& flags) {
  return refusal.message + "\n" + UsageListing(program, flags);
}

}  // namespace diagsnap
