// The log bounds as typed on the command line: which values the collector takes,
// the one-line refusals, and what a `logs` line gains.

#include "collector/log_window.h"

#include <gtest/gtest.h>

#include <chrono>

namespace diagsnap {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// An accepted spelling and the exact length it stands for. Nanoseconds hold each listed value
// without rounding, so 1.5h and 1h30m can both be compared with 90min.
struct Taken {
  const char* text;
  nanoseconds length;
};

// Read by the client itself (kubectl 1.32) as the same number of seconds.
TEST(LogWindow, SinceTakesTheClientsDurations) {
  // Parts add up and a unit may repeat, so 1h1h is 2h. Digits may be absent on one side of the
  // point, as in .5h and 5.h, and fraction digits finer than a nanosecond are dropped. The
  // whole-hour limit is 2562047h, about 9.2233692e18 ns, which still fits the signed 64-bit
  // maximum of about 9.2233720e18.
  const Taken cases[] = {
      {"1h30m", 90min},
      {"1.5h", 90min},
      {"2h45m30s", 2h + 45min + 30s},
      {"15m", 15min},
      {"500ms", 500ms},
      {"1500ms", 1500ms},
      {"+1h", 1h},
      {".5h", 30min},
      {"5.h", 5h},
      {"1h1h", 2h},
      {"00001s", 1s},
      {"600000us", 600ms},
      {"600000\xC2\xB5s", 600ms},  // micro sign
      {"600000\xCE\xBCs", 600ms},  // Greek mu
      {"1.0000000000000000000000001s", 1s},
      {"2562047h", 2562047h},
      {"9223372036854775807ns", nanoseconds(9223372036854775807)},
      // No limit: the client then asks for every line.
      {"0", 0s},
      {"0s", 0s},
      {"-0s", 0s},
  };
  for (const auto& c : cases) {
    const auto since = ParseSince(c.text);
    // The streamed error() is evaluated only if the assertion fails, so it is not read from a
    // successful result.
    ASSERT_TRUE(since.has_value()) << c.text << ": " << since.error();
    EXPECT_EQ(since->length, c.length) << c.text;
    // The typed spelling is kept beside the length because the client's option repeats it: 1h30m
    // is passed on as --since=1h30m, not as a count of seconds.
    EXPECT_EQ(since->text, c.text);
  }
}

TEST(LogWindow, SinceRefusals) {
  // The two escapes are the UTF-8 bytes of the micro sign. The s after them is not a hexadecimal
  // digit, so it ends the second escape and stays a letter of its own.
  const std::string units = " (units: ns, us, \xC2\xB5s, ms, s, m, h)";
  const std::string unreadable = ": not a duration such as 30s, 15m, 2h or 1h30m";
  // This is the signed 64-bit maximum, 9223372036854775807 ns, written in hours, minutes and
  // seconds. 2562048h is about 9.2233728e18 ns and passes it.
  const std::string tooLong = ": longer than the client can hold (2562047h47m16.854775807s)";
  // The limit is exclusive: 500ms is accepted above, while 499.999999ms gets this message. A plain
  // zero is a separate case and means no limit.
  const std::string tiny =
      ": under half a second, which the client rounds to 0s and the cluster refuses (give 1s or more, or 0 for no "
      "limit)";
  // A unit runs up to the next digit or point, so "1h 30m" is reported with the unit "h " and
  // "1e3s" with "e". In 1.5.5h the second point stands where a unit is due, which makes it a
  // number without a unit. The newline appears in the message as \x0a, which keeps the refusal on
  // one line. The sign is judged before the size: -1ns is told to be greater than 0, not that it
  // is under half a second.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The client refuses these while reading its flags.
      {"1d", "invalid --since \"1d\": unknown unit \"d\"" + units},
      {"1H", "invalid --since \"1H\": unknown unit \"H\"" + units},
      {"1e3s", "invalid --since \"1e3s\": unknown unit \"e\"" + units},
      {"1_000s", "invalid --since \"1_000s\": unknown unit \"_\"" + units},
      {"1h ", "invalid --since \"1h \": unknown unit \"h \"" + units},
      {"1h 30m", "invalid --since \"1h 30m\": unknown unit \"h \"" + units},
      {"1h\n", "invalid --since \"1h\\x0a\": unknown unit \"h\\x0a\"" + units},
      {"1", "invalid --since \"1\": a number without a unit" + units},
      {"00", "invalid --since \"00\": a number without a unit" + units},
      {"1.5.5h", "invalid --since \"1.5.5h\": a number without a unit" + units},
      {"", "invalid --since \"\"" + unreadable},
      {"h", "invalid --since \"h\"" + unreadable},
      {" 1h", "invalid --since \" 1h\"" + unreadable},
      {".", "invalid --since \".\"" + unreadable},
      {"-", "invalid --since \"-\"" + unreadable},
      {"2562048h", "invalid --since \"2562048h\"" + tooLong},
      {"9223372036854775808ns", "invalid --since \"9223372036854775808ns\"" + tooLong},
      {"99999999999999999999ns", "invalid --since \"99999999999999999999ns\"" + tooLong},
      // The client refuses these after reading them ("--since must be greater than 0").
      {"-1h", "invalid --since \"-1h\": must be greater than 0"},
      {"-500ms", "invalid --since \"-500ms\": must be greater than 0"},
      // The client rounds these to 0 seconds, which the cluster refuses.
      {"-1ns", "invalid --since \"-1ns\": must be greater than 0"},
      {"1ns", "invalid --since \"1ns\"" + tiny},
      {"300ms", "invalid --since \"300ms\"" + tiny},
      {"499.999999ms", "invalid --since \"499.999999ms\"" + tiny},
  };
  for (const auto& [text, message] : cases) {
    const auto since = ParseSince(text);
    // A wrongly accepted text stops the test here, so error() is read only from a refusal.
    ASSERT_FALSE(since.has_value()) << "taken: \"" << text << "\"";
    EXPECT_EQ(since.error(), message);
  }
}

TEST(LogWindow, SinceTimeTakesRfc3339AsTheClientReadsIt) {
  // The fraction may have more digits than nanoseconds can hold, and offsets run up to 23:59, with
  // -00:00 allowed. The years 0000 and 9999 are both accepted. 2024 is a leap year by the rule of
  // four, and 2000 by the rule of four hundred.
  for (const char* text : {
           "2026-12-16T10:00:00Z",
           "2026-12-16T10:00:00.5Z",
           "2026-12-16T10:00:00.123456789Z",
           "2026-12-16T10:00:00.12345678901234567890Z",
           "2026-12-16T11:00:00+01:00",
           "2026-12-16T04:30:00.25-05:30",
           "2026-12-16T10:00:00-00:00",
           "2026-12-16T10:00:00+23:59",
           "2024-02-29T23:59:59Z",
           "2000-02-29T00:00:00Z",
           "0000-01-01T00:00:00Z",
           "9999-12-31T23:59:59Z",
       }) {
    const auto time = ParseSinceTime(text);
    ASSERT_TRUE(time.has_value()) << text << ": " << time.error();
    // The result is the text exactly as typed, with no conversion to UTC and no shortening of the
    // fraction, so the client receives the same offset and digits.
    EXPECT_EQ(*time, text);
  }
}

TEST(LogWindow, SinceTimeRefusals) {
  const std::string shape = ": not an RFC 3339 time such as 2026-12-16T10:00:00Z or 2026-12-16T11:00:00.5+01:00";
  // Text with the wrong digits or separators gets the general message, while well-formed text with
  // an impossible value is told which field is out of range. The last day depends on month and
  // year: 1900 divides by 100 but not by 400, so it has no February 29. Second 60 is refused, so a
  // leap second cannot be given.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Refused by the client as well.
      {"2026-12-16t10:00:00Z", shape},
      {"2026-12-16T10:00:00z", shape},
      {"2026-12-16 10:00:00Z", shape},
      {"2026-12-16T10:00:00", shape},
      {"2026-12-16T10:00Z", shape},
      {"2026-12-16", shape},
      {"2026-12-16T10:00:00.Z", shape},
      {"2026-12-16T10:00:00+0100", shape},
      {"2026-12-16T10:00:00+01", shape},
      {"2026-12-16T10:00:00ZZ", shape},
      {"2026-12-16T10:00:00Z ", shape},
      {" 2026-12-16T10:00:00Z", shape},
      {"+2026-12-16T10:00:00Z", shape},
      {"10000-01-01T00:00:00Z", shape},
      {"2026-1-16T10:00:00Z", shape},
      {"", shape},
      {"2026-12-16T24:00:00Z", ": hour out of range"},
      {"2026-12-16T10:60:00Z", ": minute out of range"},
      {"2026-12-16T23:59:60Z", ": second out of range"},
      {"2026-13-01T00:00:00Z", ": month out of range"},
      {"2026-00-10T00:00:00Z", ": month out of range"},
      {"2026-02-29T10:00:00Z", ": day out of range"},
      {"1900-02-29T10:00:00Z", ": day out of range"},
      {"2026-04-31T10:00:00Z", ": day out of range"},
      {"2026-12-00T10:00:00Z", ": day out of range"},
      // Taken by the client, but not RFC 3339.
      {"2026-12-16T1:00:00Z", shape},
      {"2026-12-16T10:00:00,5Z", shape},
      {"2026-12-16T10:00:00+24:00", ": zone offset out of range"},
      {"2026-12-16T10:00:00+01:60", ": zone offset out of range"},
  };
  for (const auto& [text, reason] : cases) {
    const auto time = ParseSinceTime(text);
    ASSERT_FALSE(time.has_value()) << "taken: \"" << text << "\"";
    EXPECT_EQ(time.error(), "invalid --since-time \"" + text + "\"" + reason);
  }
}

TEST(LogWindow, TailTakesDecimalLineCounts) {
  // Leading zeros do not switch to octal: 007 is seven lines. Zero is a valid count here, and the
  // largest one is the signed 64-bit maximum.
  const std::pair<const char*, int64_t> taken[] = {
      {"0", 0}, {"100", 100}, {"007", 7}, {"9223372036854775807", 9223372036854775807}};
  for (const auto& [text, lines] : taken) {
    const auto tail = ParseTail(text);
    ASSERT_TRUE(tail.has_value()) << text << ": " << tail.error();
    EXPECT_EQ(*tail, lines);
  }
  // Only bare digits count as a number of lines. A plus sign, a base prefix, a digit separator or
  // a space on either side is refused with the same message as a negative count.
  for (const char* text : {"-1", "-5", "+5", "0x10", "1_0", "1.5", "abc", "", " 5", "5 "}) {
    const auto tail = ParseTail(text);
    ASSERT_FALSE(tail.has_value()) << "taken: \"" << text << "\"";
    EXPECT_EQ(tail.error(),
              "invalid --tail \"" + std::string(text) + "\": must be a whole number of lines, 0 or more");
  }
  // One above the maximum is still all digits, so the message names the limit instead of calling
  // the text malformed.
  EXPECT_EQ(ParseTail("9223372036854775808").error(),
            "invalid --tail \"9223372036854775808\": more lines than the client can ask for (9223372036854775807)");
}

TEST(LogWindow, MaxLogSizeTakesPositiveMebibytes) {
  // The upper limit comes from the size in bytes: 8796093022207 is 2^43 - 1, and times 2^20 it
  // gives 2^63 - 2^20, which fits a signed 64-bit integer. One mebibyte more would be exactly 2^63
  // and would not fit.
  const std::pair<const char*, int64_t> taken[] = {{"1", 1}, {"500", 500}, {"0100", 100}, {"8796093022207", 8796093022207}};
  for (const auto& [text, mebibytes] : taken) {
    const auto size = ParseMaxLogSize(text);
    ASSERT_TRUE(size.has_value()) << text << ": " << size.error();
    EXPECT_EQ(*size, mebibytes);
  }
  // Zero is refused in any spelling, unlike --tail, where it is a valid count. A size suffix such
  // as 1M is refused too, since the unit is fixed.
  for (const char* text : {"0", "000", "-1", "+1", "1.5", "1M", "", " 1"}) {
    const auto size = ParseMaxLogSize(text);
    ASSERT_FALSE(size.has_value()) << "taken: \"" << text << "\"";
    EXPECT_EQ(size.error(),
              "invalid --max-log-size \"" + std::string(text) + "\": must be a whole number of mebibytes, 1 or more");
  }
  EXPECT_EQ(ParseMaxLogSize("8796093022208").error(),
            "invalid --max-log-size \"8796093022208\": more than 8796093022207 mebibytes");
}

// One set of typed options and its three results: the separate argument words for the client, the
// same options as shell text, and the cap in bytes. An empty capBytes means that no cap was given,
// which differs from a cap of zero.
struct Settled {
  const char* name;
  LogWindowArgs args;
  std::vector<std::string> words;
  std::string text;
  std::optional<uint64_t> capBytes;
};

TEST(LogWindow, SettledOptionsGiveTheLogLineWords) {
  // The count is written again in decimal, so 007 becomes --tail=7, while durations and times keep
  // their typed form. The cap adds no client words; it shows up only as bytes, where 2 mebibytes
  // are 2 << 20 = 2097152.
  const Settled cases[] = {
      {"none given: the lines stay as they were", {}, {}, "", std::nullopt},
      {"all but --since-time",
       {.since = "1h30m", .tail = "100", .maxLogSize = "2"},
       {"--since=1h30m", "--tail=100"},
       "--since=1h30m --tail=100",
       uint64_t{2} << 20},
      {"--since-time with --tail, the count in decimal",
       {.sinceTime = "2026-12-16T11:00:00.5+01:00", .tail = "007"},
       {"--since-time=2026-12-16T11:00:00.5+01:00", "--tail=7"},
       "--since-time=2026-12-16T11:00:00.5+01:00 --tail=7",
       std::nullopt},
      {"only the cap: nothing for the client", {.maxLogSize = "1"}, {}, "", uint64_t{1} << 20},
      {"--tail 0", {.tail = "0"}, {"--tail=0"}, "--tail=0", std::nullopt},
      {"a unit outside the shell's plain words is quoted in the text only",
       {.since = "600000\xC2\xB5s"},
       {"--since=600000\xC2\xB5s"},
       "'--since=600000\xC2\xB5s'",
       std::nullopt},
      {"the largest cap", {.maxLogSize = "8796093022207"}, {}, "", uint64_t{8796093022207} << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto window = SettleLogWindow(c.args);
    ASSERT_TRUE(window.has_value()) << window.error();
    // Words are separate arguments and carry no shell quotes. Quoting belongs to Text() alone, as
    // the row with the micro sign shows.
    EXPECT_EQ(LogOptionWords(*window), c.words);
    EXPECT_EQ(LogOptions(*window).Text(), c.text);
    EXPECT_EQ(MaxLogBytes(*window), c.capBytes);
  }
}

TEST(LogWindow, SettlingRefusesTheFirstBadValueThenTheClashingPair) {
  // Each value is checked before the pair is: 1d beside a valid time reports its unit, not the
  // clash. With both a bad tail and a bad cap, the tail is reported. A --since of 0 still counts
  // as given, although it sets no limit.
  const std::pair<LogWindowArgs, std::string> cases[] = {
      {{.since = "1h", .sinceTime = "2026-12-16T10:00:00Z"},
       "at most one of --since and --since-time may be specified"},
      // The client would ignore --since 0 and take the time; the user meant one of them.
      {{.since = "0", .sinceTime = "2026-12-16T10:00:00Z"}, "at most one of --since and --since-time may be specified"},
      {{.since = "1d", .sinceTime = "2026-12-16T10:00:00Z"},
       "invalid --since \"1d\": unknown unit \"d\" (units: ns, us, \xC2\xB5s, ms, s, m, h)"},
      {{.since = "1h", .tail = "-1", .maxLogSize = "0"}, "invalid --tail \"-1\": must be a whole number of lines, 0 or more"},
      {{.maxLogSize = "0"}, "invalid --max-log-size \"0\": must be a whole number of mebibytes, 1 or more"},
  };
  for (const auto& [args, message] : cases) {
    const auto window = SettleLogWindow(args);
    ASSERT_FALSE(window.has_value()) << message;
    EXPECT_EQ(window.error(), message);
  }
}

}  // namespace
}  // namespace diagsnap
