// The collector's command line: any argv is parsed and settled without a crash,
// and a refusal is always one of the parser's messages (or a log bound's, or
// the redaction rules file's),
// naming what was given, followed by the usage listing.

#include <locale.h>

#include <algorithm>
#include <climits>
#include <cuchar>
#include <optional>

#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace {

using namespace diagsnap::fuzz;

// The result points into flags, so it is valid only as long as that vector is left unchanged.
const CollectorFlagInfo* FindFlag(const std::vector<CollectorFlagInfo>& flags, std::string_view name) {
  for (const auto& flag : flags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// UTF-8 from the C library, not from the code under test.
void AppendUtf8(std::string& out, uint32_t r) {
  // Created once and kept for the life of the process, as this runs for every escaped code point.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  Check(utf8 != static_cast<locale_t>(nullptr), "the C.UTF-8 locale exists");
  // c32rtomb encodes by the current locale. uselocale switches this thread only, and the old
  // locale is put back right after the call so that the code under test does not run under this
  // one.
  const locale_t previous = uselocale(utf8);
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const size_t n = std::c32rtomb(bytes, static_cast<char32_t>(r), &state);
  uselocale(previous);
  Check(n != static_cast<size_t>(-1), "an escaped code point is a character");
  out.append(bytes, n);
}

// Reads the quoted value at the start of text back into its bytes; the rest of
// the text follows in *after. Only printable ASCII and well-formed UTF-8 may
// stand unescaped: a raw control byte in a message would garble the terminal.
std::optional<std::string> Unquote(std::string_view text, std::string_view* after) {
  if (text.empty() || text[0] != '"') return std::nullopt;
  std::string value;
  size_t i = 1;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      *after = text.substr(i + 1);
      return value;
    }
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (c != '\\') {
      value += static_cast<char>(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    const char kind = text[i + 1];
    // Pairs of an escape letter and the byte it stands for, so only a find at an even index is an
    // escape. The letter n is at index 10 and its line feed at 11; a raw line feed after a
    // backslash is found at 11 and refused.
    const std::string_view simple = "\"\"\\\\a\ab\bf\fn\nr\rt\tv\v";
    if (const size_t at = simple.find(kind); at != std::string_view::npos && at % 2 == 0) {
      value += simple[at + 1];
      i += 2;
      continue;
    }
    const size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    // An unknown escape letter has 0 digits and is refused along with an escape cut short by the
    // end of the text.
    if (digits == 0 || i + 2 + digits > text.size()) return std::nullopt;
    const std::string hex(text.substr(i + 2, digits));
    // Only lowercase hex digits are accepted. The test also keeps stoul from throwing or from
    // taking a sign or a 0x prefix, and eight digits still fit in 32 bits.
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    const uint32_t number = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    if (kind == 'x') {
      value += static_cast<char>(number);
    } else {
      AppendUtf8(value, number);
    }
    i += 2 + digits;
  }
  // The text ended without a closing quote.
  return std::nullopt;
}

// The values a flag named name was given on this command line: after "=" or as
// the next word.
std::vector<std::string> ValuesGiven(const std::vector<std::string>& args, std::string_view name) {
  // Collects candidates without parsing the line: a word that is really another flag's value is
  // examined too, so the list can hold more than the parser took for this flag. Both "--name 5"
  // and "-name=5" add 5.
  std::vector<std::string> values;
  for (size_t i = 0; i < args.size(); ++i) {
    for (std::string_view hyphens : {"-", "--"}) {
      const std::string form = std::string(hyphens) + std::string(name);
      if (args[i] == form && i + 1 < args.size()) values.push_back(args[i + 1]);
      if (StartsWith(args[i], form + "=")) values.push_back(args[i].substr(form.size() + 1));
    }
  }
  return values;
}

bool GivenAsFlag(const std::vector<std::string>& args, std::string_view name) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
    for (std::string_view hyphens : {"-", "--"}) {
      const std::string form = std::string(hyphens) + std::string(name);
      // The "=" is part of the prefix, so --since-time=x does not count as giving since.
      if (arg == form || StartsWith(arg, form + "=")) return true;
    }
    return false;
  });
}

// "<prefix><quoted value><middle>-<name>: <reason>" with the value one that the
// flag was given and the reason one of reasons.
bool IsValueRefusal(std::string_view message, std::string_view prefix, std::string_view middle,
                    std::initializer_list<std::string_view> reasons, bool wantBoolean, bool wantInteger,
                    const std::vector<CollectorFlagInfo>& flags, const std::vector<std::string>& args) {
  // Only a different prefix returns false, which lets the caller try the next form. Once the
  // prefix fits, every other mismatch fails a Check.
  if (!StartsWith(message, prefix)) return false;
  std::string_view rest;
  const auto value = Unquote(message.substr(prefix.size()), &rest);
  Check(value.has_value(), "the value in a refusal is quoted and escaped", message);
  Check(StartsWith(rest, middle), "refusal text after the value", message);
  rest.remove_prefix(middle.size());
  // None of the reasons passed in contains ": ", so the last one separates the flag's name from
  // the reason.
  const size_t colon = rest.rfind(": ");
  Check(colon != std::string_view::npos, "refusal ends with a reason", message);
  const std::string_view name = rest.substr(0, colon);
  const std::string_view reason = rest.substr(colon + 2);
  const CollectorFlagInfo* flag = FindFlag(flags, name);
  Check(flag != nullptr && flag->boolean == wantBoolean && flag->integer == wantInteger,
        "refusal names a flag of the right kind", message);
  Check(std::find(reasons.begin(), reasons.end(), reason) != reasons.end(), "refusal reason", message);
  const auto given = ValuesGiven(args, name);
  // The decoded value is compared with the raw argument, so an escape that lost or changed a byte
  // would show up here.
  Check(std::find(given.begin(), given.end(), *value) != given.end(), "the quoted value is the one given", message);
  return true;
}

void CheckRefusal(const CollectorLine& line, const std::vector<std::string>& args,
                  const std::vector<CollectorFlagInfo>& flags) {
  Check(line.exitStatus == 2, "a refused command line ends with status 2");
  Check(line.stderrText == line.message + "\n" + line.usage, "refusal is the message line then the usage",
        line.stderrText);
  const std::string_view m = line.message;
  if (StartsWith(m, "bad flag syntax: ")) {
    const std::string_view word = m.substr(17);
    Check(std::find(args.begin(), args.end(), word) != args.end(), "bad syntax names a word given", m);
    return;
  }
  if (StartsWith(m, "flag provided but not defined: -")) {
    const std::string_view name = m.substr(32);
    Check(FindFlag(flags, name) == nullptr, "an undefined flag is not one of the table", m);
    Check(GivenAsFlag(args, name), "an undefined flag names a flag given", m);
    return;
  }
  if (StartsWith(m, "flag needs an argument: -")) {
    const std::string_view name = m.substr(25);
    const CollectorFlagInfo* flag = FindFlag(flags, name);
    Check(flag != nullptr && !flag->boolean, "only a flag that takes a value needs one", m);
    Check(!args.empty() && (args.back() == "-" + std::string(name) || args.back() == "--" + std::string(name)),
          "the flag that needs an argument is the last word", m);
    return;
  }
  // The log bounds, refused as settled (log_window.h): the option named was given.
  for (std::string_view bound : {"since", "since-time", "tail", "max-log-size"}) {
    if (StartsWith(m, "invalid --" + std::string(bound) + " \"")) {
      Check(GivenAsFlag(args, bound), "a refused log bound was given", m);
      return;
    }
  }
  // A redaction rules file that cannot be used (collector/redaction.h): the option was given.
  if (StartsWith(m, "invalid --redact-rules: ")) {
    Check(GivenAsFlag(args, "redact-rules"), "a refused rules file was given", m);
    return;
  }
  if (m == "at most one of --since and --since-time may be specified") {
    Check(GivenAsFlag(args, "since") && GivenAsFlag(args, "since-time"), "both since forms were given", m);
    return;
  }
  if (IsValueRefusal(m, "invalid boolean value ", " for -", {"parse error"}, true, false, flags, args)) return;
  if (IsValueRefusal(m, "invalid value ", " for flag -", {"parse error", "value out of range"}, false, true, flags,
                     args)) {
    return;
  }
  Fail("refusal message is one of the parser's", m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Fetched once, since the flag table does not depend on the input.
  static const std::vector<CollectorFlagInfo> flags = CollectorFlagInfos();
  const std::vector<std::string> args = SplitArgv(AsText(data, size));
  const CollectorLine line = RunCollectorCommandLine(args);
  if (line.refused) {
    CheckRefusal(line, args, flags);
    return 0;
  }
  // Compared from the end: for the words -x a b with a b left over, b meets b and a meets a. The
  // size test comes first because std::equal would otherwise read past the beginning of args.
  Check(line.rest.size() <= args.size() && std::equal(line.rest.rbegin(), line.rest.rend(), args.rbegin()),
        "the words after the options are the tail of the command line");
  Check((line.settled == "incompatible") == (line.kubectl && line.oc),
        "--kubectl with --oc, and only that, is incompatible");
  return 0;
}
