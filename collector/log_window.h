#pragma once
// The user's bounds on the logs a run collects: --since, --since-time, --tail and
// --max-log-size, checked as typed on the command line. The first three travel to
// the client on every `logs` line (current, previous and init-container logs
// alike); the size cap is applied by the collector once a log has landed
// (log_cut.h). Every refusal is one line naming the option and the value; the
// program prints it and ends with status 2.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/shell_line.h"

namespace diagsnap {

// A --since value. The text goes to the client exactly as typed; the length is
// what the client reads from it.
struct SinceDuration {
  std::string text;
  std::chrono::nanoseconds length{};
};

// The client's duration syntax ([-+]? then one or more decimal numbers, each with
// an optional fraction and a unit of ns, us, µs, μs, ms, s, m or h; or a bare 0).
// Accepted besides: 0 (the client then asks for every line, as if --since were not
// given) and 500ms or more. Refused like the client refuses them: anything it
// cannot read, and lengths below zero. Refused although the client takes them:
// lengths between zero and half a second, which it rounds to 0 seconds, a value
// every cluster refuses, so that each log command would fail.
std::expected<SinceDuration, std::string> ParseSince(std::string_view text);

// An RFC 3339 time as the client reads --since-time: date, upper-case T, time to
// the second (00-59), an optional fraction after a dot, then Z or +hh:mm/-hh:mm.
// Lower-case t and z, which RFC 3339 allows, are refused because the client
// refuses them; forms the client takes beyond RFC 3339 (a one-digit hour, a comma
// before the fraction, an offset minute of 60) are refused as not RFC 3339. The
// text goes to the client exactly as typed.
std::expected<std::string, std::string> ParseSinceTime(std::string_view text);

// A whole number of lines, 0 or more, in decimal digits only (the client would read
// 010 as octal and 0x10 as hex; the value it is given is written back in decimal).
// 0 is taken, as the client takes it: each log is then collected empty. Negative
// values are refused, -1 included, which the client would read as "all lines".
std::expected<int64_t, std::string> ParseTail(std::string_view text);

// A whole number of mebibytes, 1 or more, in decimal digits, small enough that the
// byte count fits in a signed 64-bit file size. 0 is refused: it would throw every
// log away (--tail 0 does that on purpose).
std::expected<int64_t, std::string> ParseMaxLogSize(std::string_view text);

// The four options as given; absent when not given.
struct LogWindowArgs {
  std::optional<std::string> since{};
  std::optional<std::string> sinceTime{};
  std::optional<std::string> tail{};
  std::optional<std::string> maxLogSize{};
};

struct LogWindow {
  std::optional<SinceDuration> since;
  std::optional<std::string> sinceTime;
  std::optional<int64_t> tailLines;
  std::optional<int64_t> maxLogMebibytes;
};

// Each given value checked, then the pair the client refuses together: --since and
// --since-time are refused whenever both are given, even --since 0 (which the
// client would let pass, ignoring it), since the user meant one of them.
std::expected<LogWindow, std::string> SettleLogWindow(const LogWindowArgs& args);

// The cap in bytes, for KeepNewestLines; absent when no cap was given.
std::optional<uint64_t> MaxLogBytes(const LogWindow& window);

// What every `logs` line gains, in a fixed order (--since, --since-time, --tail),
// as plain unquoted words such as "--since=1h" and "--tail=100"; none when no
// option is set, so the lines stay as they were.
std::vector<std::string> LogOptionWords(const LogWindow& window);

// The same words as a line to append to a composed `logs` line, each a value
// ("--since=1h --tail=100"); empty when no option is set.
ShellLine LogOptions(const LogWindow& window);

}  // namespace diagsnap
