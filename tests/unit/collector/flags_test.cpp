/*
 * Checks how the collector's command line words become either parsed options or a refusal, how
 * user text is quoted in messages, and how the usage listing is laid out. Most tests are tables
 * whose rows run through one parse against the collector's real option set, so they depend on the
 * names and kinds of the options used here. Messages and listings are compared byte for byte: a
 * wording change in the parser or in the option set has to be matched here. The tests share no
 * state and may run in any order.
 */
#include "collector/flags.h"

#include <gtest/gtest.h>

#include <limits>

#include "collector/options.h"

namespace diagsnap {
namespace {

// The words start at the first argument, without the program name: {"-n", "ns1"} sets n, and a
// program name put in front would end the options at once as a plain word.
std::expected<ParsedFlags, ParseRefusal> Parse(const std::vector<std::string>& args) {
  return ParseFlags(args, CollectorFlags());
}

// Values are looked up by the option's name without dashes, so "-n" and "--n" fill the same entry.
// An option that was not given reads as "" or false, which the row with no words pins down.
TEST(ParseFlags, ReadsOptionsUntilTheirEnd) {
  struct Case {
    std::vector<std::string> args;
    std::string namespaces;  // value of -n
    bool debug;              // value of -d
    // The words left over in their order, including the plain word that ended the options; only a
    // "--" in that place is left out.
    std::vector<std::string> rest;
  };
  // The name ends at the first "=", so "-n=a=b,c" gives n the value "a=b,c". "-n=" is an explicit
  // empty value: it does not reach for the next word, and the "-d" after it still counts as an
  // option.
  const Case cases[] = {
      {{}, "", false, {}},
      {{"-n", "ns1", "-d"}, "ns1", true, {}},
      {{"--n=ns1", "--d"}, "ns1", true, {}},
      {{"-n=", "-d"}, "", true, {}},
      // a plain word ends the options, and everything after it is ignored
      {{"-n", "ns1", "extra", "-d"}, "ns1", false, {"extra", "-d"}},
      // a boolean never takes the next word as its value
      {{"-d", "false"}, "", true, {"false"}},
      // a value option takes the next word whatever it looks like
      {{"-n", "-d"}, "-d", false, {}},
      {{"-n", "--", "-d"}, "--", true, {}},
      // "--" ends the options and is dropped; "-" alone ends them and stays
      {{"-d", "--", "-n", "x"}, "", true, {"-n", "x"}},
      {{"-", "-d"}, "", false, {"-", "-d"}},
      {{"", "-d"}, "", false, {"", "-d"}},
      // the last value wins
      {{"-n=a", "-n", "b", "-d=true", "-d=false"}, "b", false, {}},
      {{"-n=a=b,c"}, "a=b,c", false, {}},
  };
  for (const auto& c : cases) {
    // The comparisons below print only the differing values, so the trace adds the words of the
    // failing row.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = Parse(c.args);
    // Must be an ASSERT: the lines after it dereference the result, which is undefined when it
    // holds a refusal.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->Text("n"), c.namespaces);
    EXPECT_EQ(parsed->Bool("d"), c.debug);
    EXPECT_EQ(parsed->rest, c.rest);
  }
}

TEST(ParseFlags, BooleanSpellings) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(Parse({std::string("-nc=") + yes})->Bool("nc")) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    // The bare "-nc" first sets the option to true. Without it, a false result could simply be the
    // default rather than proof that the value was read.
    EXPECT_FALSE(Parse({"-nc", std::string("-nc=") + no})->Bool("nc")) << no;
  }
}

// The prefix picks the base and a sign may stand before it: "-0x10" is -16. A bare leading zero
// means octal, so "017" is 1*8+7 = 15 and "0100" is 64.
TEST(ParseFlags, Integers) {
  struct Case {
    std::string value;
    int64_t expected;
  };
  const Case cases[] = {
      {"0", 0},         {"26380", 26380}, {"+5", 5},   {"-5", -5},  {"0x10", 16}, {"0xfF", 255}, {"-0x10", -16},
      {"0b101", 5},     {"0o17", 15},     {"017", 15}, {"00", 0},   {"0100", 64},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse({"-dp=" + c.value});
    ASSERT_TRUE(parsed.has_value()) << c.value << ": " << parsed.error().message;
    EXPECT_EQ(parsed->Int("dp"), c.expected) << c.value;
    // The same value as a word of its own, under another integer option. "-5" is the telling row:
    // it starts with a dash and is still taken as the value.
    EXPECT_EQ(Parse({"--sesq-port", c.value})->Int("sesq-port"), c.expected) << c.value;
  }
}

// Messages name the option with one dash however it was typed ("--bogus" becomes -bogus), while a
// syntax error repeats the word as given.
TEST(ParseFlags, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A well-formed number that does not fit 64 signed bits is "out of range", such as 2^63 or
  // 0x10000000000000000. A missing digit ("0x"), a digit outside the base ("08", "0b2"), an
  // underscore or a space is a "parse error". An empty value is refused for integers and booleans,
  // though text options accept it.
  const Case cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-n", "ns1", "-x=1"}, "flag provided but not defined: -x"},
      {{"---d"}, "bad flag syntax: ---d"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"-d", "--dp"}, "flag needs an argument: -dp"},
      {{"-d=yes"}, "invalid boolean value \"yes\" for -d: parse error"},
      {{"--noclean="}, "invalid boolean value \"\" for -noclean: parse error"},
      {{"-dp=abc"}, "invalid value \"abc\" for flag -dp: parse error"},
      {{"-dp="}, "invalid value \"\" for flag -dp: parse error"},
      {{"-dp", "0x"}, "invalid value \"0x\" for flag -dp: parse error"},
      {{"-dp=08"}, "invalid value \"08\" for flag -dp: parse error"},
      {{"-dp=0b2"}, "invalid value \"0b2\" for flag -dp: parse error"},
      {{"-dp=1_000"}, "invalid value \"1_000\" for flag -dp: parse error"},
      {{"-dp=+-1"}, "invalid value \"+-1\" for flag -dp: parse error"},
      {{"-dp= 1"}, "invalid value \" 1\" for flag -dp: parse error"},
      {{"-dp=9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -dp: value out of range"},
      {{"-dp=-9223372036854775809"}, "invalid value \"-9223372036854775809\" for flag -dp: value out of range"},
      {{"-dp=0x10000000000000000"}, "invalid value \"0x10000000000000000\" for flag -dp: value out of range"},
      {{"-p=x"}, "invalid value \"x\" for flag -p: parse error"},
      // the first refusal wins, later words are not read
      {{"-d=x", "--bogus"}, "invalid boolean value \"x\" for -d: parse error"},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.args);
    // error() may only be called on a result that holds a refusal, hence the ASSERT first.
    ASSERT_FALSE(parsed.has_value()) << c.message;
    EXPECT_EQ(parsed.error().message, c.message);
    EXPECT_EQ(parsed.error().exitStatus, 2);
  }
}

TEST(QuoteForMessage, EscapesLikeAGoString) {
  struct Case {
    std::string value;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a b", R"("a b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},  // printable UTF-8 stays
      {"\xff\xfe", R"("\xff\xfe")"},                                  // not UTF-8
      {"\xc0\xaf", R"("\xc0\xaf")"},                                  // overlong form
      {"\xe2\x82", R"("\xe2\x82")"},                                  // cut short
      {"\xc2\x85", R"("\u0085")"},                                    // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                                    // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},                                // zero-width space
      {"\xef\xbb\xbf", R"("\ufeff")"},                                // byte order mark
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},                        // private use
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                   // emoji
      {"'$()`", R"("'$()`")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteForMessage(c.value), c.quoted);
}

TEST(UsageListing, ListsEveryOptionInByteOrder) {
  // A dash sorts before letters and a name before its own extensions: -d, -debug, -dir. Integers
  // show "int", other values "string", and booleans no type. Only a boolean with a one-letter name
  // keeps its description on the same line, after a tab; -nc already moves it to the next.
  const std::string expected =
      "Usage of ./diagsnap-collector:\n"
      "  -command-timeout int\n    \tseconds a client command may run (0: no limit)\n"
      "  -context string\n    \tkubeconfig context to collect from\n"
      "  -ct int\n    \tseconds a client command may run (0: no limit)\n"
      "  -d\tdebug\n"
      "  -debug\n    \tdebug\n"
      "  -dir string\n    \tDestination Directory\n"
      "  -dp int\n    \tsesq-port\n"
      "  -f string\n    \tName of the output tar file\n"
      "  -file-name string\n    \tName of the output tar file\n"
      "  -global-timeout string\n    \tGlobal Timeout\n"
      "  -gt string\n    \tGlobal Timeout\n"
      "  -h\tHelp\n"
      "  -help\n    \tHelp\n"
      "  -kubeconfig string\n    \tkubeconfig file to read\n"
      "  -kubectl\n    \tk8s client\n"
      "  -local-timeout string\n    \tLocal timeout\n"
      "  -lt string\n    \tLocal timeout\n"
      "  -m string\n    \tMax file Size\n"
      "  -max-file-size string\n    \tMax file Size\n"
      "  -max-log-size string\n    \teach log at most this many MiB, its newest whole lines kept\n"
      "  -n string\n    \tnamespace\n"
      "  -namespaces string\n    \tcomma separated namespaces\n"
      "  -nc\n    \tnoclean\n"
      "  -noclean\n    \tnoclean\n"
      "  -oc\n    \tuse oc client\n"
      "  -p int\n    \tmaximum client commands run at once\n"
      "  -packaged-execution\n    \tpackaged-execution\n"
      "  -parallel int\n    \tmaximum client commands run at once\n"
      "  -pk\n    \tPrivate Keys\n"
      "  -private-keys\n    \tPrivate Keys\n"
      "  -redact\n    \tmask credentials in the collected files before packing\n"
      "  -redact-rules string\n    \textra redaction rules, one regular expression a line (implies --redact)\n"
      "  -rt int\n    \tseconds the run may collect before packing (0: no limit)\n"
      "  -run-timeout int\n    \tseconds the run may collect before packing (0: no limit)\n"
      "  -sesq-port int\n    \tsesq-port\n"
      "  -since string\n    \tonly log lines newer than this duration (30s, 15m, 2h, 1h30m)\n"
      "  -since-time string\n    \tonly log lines at or after this RFC 3339 time\n"
      "  -tail string\n    \tonly the last N lines of each log\n"
      "  -v\tverbose\n"
      "  -verbose\n    \tverbose\n"
      "  -version\n    \tprint the version and exit\n";
  EXPECT_EQ(UsageListing("./diagsnap-collector", CollectorFlags()), expected);
}

TEST(UsageListing, RefusalTextIsTheMessageThenTheListing) {
  const auto parsed = Parse({"--bogus"});
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(RefusalText(parsed.error(), "prog", CollectorFlags()),
            "flag provided but not defined: -bogus\n" + UsageListing("prog", CollectorFlags()));
}

TEST(UsageListing, MultiLineUsageIsIndented) {
  // Given out of order to show that the listing sorts. Later lines of a description get the same
  // four spaces and tab, even under -x, whose first line follows the name directly.
  const std::vector<FlagSpec> flags = {{"x", FlagKind::Boolean, "one\ntwo"}, {"long", FlagKind::Value, "a\nb"}};
  EXPECT_EQ(UsageListing("p", flags), "Usage of p:\n  -long string\n    \ta\n    \tb\n  -x\tone\n    \ttwo\n");
}

}  // namespace
}  // namespace diagsnap
