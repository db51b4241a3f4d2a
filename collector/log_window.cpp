#include "collector/log_window.h"
#include "common/try.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>


namespace diagsnap {
namespace {

// One more than int64_t can hold, but the magnitude of its lowest value, so ReadDuration lets a
// total reach it until the sign is applied.
constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;
constexpr int64_t kMebibyte = int64_t{1} << 20;
constexpr std::string_view kUnitList = "ns, us, µs, ms, s, m, h";
constexpr std::string_view kDurationExamples = "30s, 15m, 2h or 1h30m";
constexpr std::string_view kTimeExamples = "2026-12-16T10:00:00Z or 2026-12-16T11:00:00.5+01:00";

// The value as typed, with control characters shown as \xNN so that the refusal
// stays one line.
std::string Shown(std::string_view text) {
  std::string shown;
  for (char c : text) {
    // Where plain char is signed, the bytes of a character such as µ would be negative and so
    // below 0x20; as unsigned they pass unchanged, and a tab still becomes \x09.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      shown += fmt::format("\\x{:02x}", byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string Refusal(std::string_view option, std::string_view text, std::string_view reason) {
  return fmt::format("invalid {} \"{}\": {}", option, Shown(text), reason);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The client's duration reader, step for step, so that a text is taken exactly
// when the client takes it: the same unsigned arithmetic, the same overflow
// checks, the same floating-point step for fractions.
struct DurationFault {
  // A default DurationFault means Invalid; unit is filled in for UnknownUnit alone.
  enum Kind { Invalid, TooLong, MissingUnit, UnknownUnit } kind = Invalid;
  std::string unit;
};

uint64_t UnitNanoseconds(std::string_view unit) {
  static constexpr std::array<std::pair<std::string_view, uint64_t>, 8> kUnits = {{
      {"ns", 1},
      {"us", 1'000},
      {"\xC2\xB5s", 1'000},  // micro sign
      {"\xCE\xBCs", 1'000},  // Greek small letter mu
      {"ms", 1'000'000},
      {"s", 1'000'000'000},
      {"m", 60'000'000'000},
      {"h", 3'600'000'000'000},
  }};
  for (const auto& [name, ns] : kUnits) {
    if (name == unit) return ns;
  }
  // No unit in the table is 0 long, so 0 can stand for an unknown one.
  return 0;
}

// [0-9]*; false on overflow.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Tested before multiplying, so x * 10 cannot wrap. 922337203685477580 still passes; a next
    // digit of 8 then gives exactly 2^63, which is allowed, and 9 is caught by the second test.
    if (x > kTwoTo63 / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kTwoTo63) return false;
  }
  s.remove_prefix(i);
  return true;
}

// [0-9]* after the dot; digits past what 63 bits hold are read and ignored.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  bool overflow = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Further digits no longer count but must still be consumed, or the unit after them would not
    // be found. Scale stays in step with the digits kept: "25" gives x = 25 and scale = 100.
    if (overflow) continue;
    if (x > (kTwoTo63 - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kTwoTo63) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Adds up number-and-unit pairs in nanoseconds. "1h30m" is 3,600,000,000,000 + 1,800,000,000,000;
// "1.5h" reaches the same sum from whole = 1, fraction = 5 and scale = 10.
std::expected<int64_t, DurationFault> ReadDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number taken without a unit, with or without a sign; "00" goes on and fails
  // for its missing unit.
  if (s == "0") return 0;
  if (s.empty()) return std::unexpected(DurationFault{});
  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsDigit(s[0])) return std::unexpected(DurationFault{});
    uint64_t whole = 0, fraction = 0;
    double scale = 1;
    const size_t before = s.size();
    if (!LeadingInt(s, whole)) return std::unexpected(DurationFault{DurationFault::TooLong, {}});
    const bool digitsBefore = s.size() != before;
    bool digitsAfter = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t afterDot = s.size();
      LeadingFraction(s, fraction, scale);
      digitsAfter = s.size() != afterDot;
    }
    // Digits on one side of the dot are enough: ".5s" and "5.s" pass, ".s" does not.
    if (!digitsBefore && !digitsAfter) return std::unexpected(DurationFault{});
    // The unit is everything up to the next digit or dot, so a second sign falls into it: "1h-30m"
    // fails with the unknown unit "h-".
    size_t unitLength = 0;
    while (unitLength < s.size() && s[unitLength] != '.' && !IsDigit(s[unitLength])) ++unitLength;
    if (unitLength == 0) return std::unexpected(DurationFault{DurationFault::MissingUnit, {}});
    const std::string_view unitText = s.substr(0, unitLength);
    s.remove_prefix(unitLength);
    const uint64_t unit = UnitNanoseconds(unitText);
    if (unit == 0) return std::unexpected(DurationFault{DurationFault::UnknownUnit, std::string(unitText)});
    const DurationFault tooLong{DurationFault::TooLong, {}};
    // Dividing first keeps the product from wrapping. For hours the quotient is 2562047, so
    // 2562048h is refused here.
    if (whole > kTwoTo63 / unit) return std::unexpected(tooLong);
    whole *= unit;
    if (fraction > 0) {
      // The cast drops what is below a nanosecond, so "0.5ns" adds 0.
      whole += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (whole > kTwoTo63) return std::unexpected(tooLong);
    }
    total += whole;  // both at most 2^63: wraps only at exactly 2^64, as the client's does
    if (total > kTwoTo63) return std::unexpected(tooLong);
  }
  // Unsigned negation also works for a total of exactly 2^63, which becomes the lowest int64_t;
  // without a minus sign that total is refused on the next line.
  if (negative) return static_cast<int64_t>(0 - total);
  if (total > kTwoTo63 - 1) return std::unexpected(DurationFault{DurationFault::TooLong, {}});
  return static_cast<int64_t>(total);
}

std::string DurationFaultReason(const DurationFault& fault) {
  switch (fault.kind) {
    case DurationFault::MissingUnit:
      return fmt::format("a number without a unit (units: {})", kUnitList);
    case DurationFault::UnknownUnit:
      return fmt::format("unknown unit \"{}\" (units: {})", Shown(fault.unit), kUnitList);
    case DurationFault::TooLong:
      return "longer than the client can hold (2562047h47m16.854775807s)";
    case DurationFault::Invalid:
      break;
  }
  return fmt::format("not a duration such as {}", kDurationExamples);
}

// A decimal whole number of at most limit, digits only.
std::optional<int64_t> ReadDecimal(std::string_view text, int64_t limit) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    const int digit = c - '0';
    // Checks value * 10 + digit <= limit without computing it, so nothing overflows. With limit
    // 9999, 999 followed by 9 passes and 1000 followed by 0 does not. The limit must be at least
    // 9, as it is for the callers here.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Tells the two failures of ReadDecimal apart: if a refused text is all digits, the number was too
// large. Empty text counts as not digits.
bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return !text.empty();
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so callers must have checked that it is 1 to 12.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// The fixed-width number at text[at, at + width), or -1.
int FieldAt(std::string_view text, size_t at, size_t width) {
  if (at + width > text.size()) return -1;
  // Only digits are read, so a field such as "+1" or " 1" gives -1.
  const auto value = ReadDecimal(text.substr(at, width), 9999);
  return value ? static_cast<int>(*value) : -1;
}

// Why text is no RFC 3339 time the client takes; empty when it is one.
std::string Rfc3339Fault(std::string_view text) {
  const std::string shape = fmt::format("not an RFC 3339 time such as {}", kTimeExamples);
  // 2026-12-16T10:00:00 is 19 characters; then a fraction, then the zone.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return shape;
  }
  const int year = FieldAt(text, 0, 4), month = FieldAt(text, 5, 2), day = FieldAt(text, 8, 2);
  const int hour = FieldAt(text, 11, 2), minute = FieldAt(text, 14, 2), second = FieldAt(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return shape;
  // The text has at least 20 characters by now, so text[19] exists.
  size_t at = 19;
  if (text[at] == '.') {
    const size_t digits = at + 1;
    at = digits;
    while (at < text.size() && IsDigit(text[at])) ++at;
    if (at == digits) return shape;
  }
  const std::string_view zone = text.substr(at);
  if (zone != "Z") {
    // The offset must be exactly six characters, such as +01:00, which also refuses anything
    // trailing after it.
    const bool numeric = zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':';
    const int zoneHour = numeric ? FieldAt(zone, 1, 2) : -1, zoneMinute = numeric ? FieldAt(zone, 4, 2) : -1;
    if (zoneHour < 0 || zoneMinute < 0) return shape;
    if (zoneHour > 23 || zoneMinute > 59) return "zone offset out of range";
  }
  if (month < 1 || month > 12) return "month out of range";
  // Must follow the month test, which guards the table in DaysInMonth. The 29th of February passes
  // in 2028 but not in 2026.
  if (day < 1 || day > DaysInMonth(year, month)) return "day out of range";
  if (hour > 23) return "hour out of range";
  if (minute > 59) return "minute out of range";
  // A leap second written as 60 is refused as well.
  if (second > 59) return "second out of range";
  return {};
}

}  // namespace

std::expected<SinceDuration, std::string> ParseSince(std::string_view text) {
  const auto read = ReadDuration(text);
  if (!read) return std::unexpected(Refusal("--since", text, DurationFaultReason(read.error())));
  const std::chrono::nanoseconds length(*read);
  // Zero passes this test and the next, because it means no limit; 499ms is refused and 500ms
  // accepted.
  if (length < std::chrono::nanoseconds::zero()) return std::unexpected(Refusal("--since", text, "must be greater than 0"));
  // The client rounds to whole seconds, half a second up.
  if (length > std::chrono::nanoseconds::zero() && length < std::chrono::milliseconds(500)) {
    return std::unexpected(Refusal("--since", text,
                                   "under half a second, which the client rounds to 0s and the cluster refuses "
                                   "(give 1s or more, or 0 for no limit)"));
  }
  // The typed text is kept beside the length because LogOptionWords sends that text to the client.
  return SinceDuration{std::string(text), length};
}

std::expected<std::string, std::string> ParseSinceTime(std::string_view text) {
  const std::string fault = Rfc3339Fault(text);
  if (!fault.empty()) return std::unexpected(Refusal("--since-time", text, fault));
  return std::string(text);
}

std::expected<int64_t, std::string> ParseTail(std::string_view text) {
  const auto lines = ReadDecimal(text, std::numeric_limits<int64_t>::max());
  if (lines) return *lines;
  if (AllDigits(text)) {
    return std::unexpected(Refusal("--tail", text, "more lines than the client can ask for (9223372036854775807)"));
  }
  return std::unexpected(Refusal("--tail", text, "must be a whole number of lines, 0 or more"));
}

std::expected<int64_t, std::string> ParseMaxLogSize(std::string_view text) {
  // The largest count whose bytes still fit int64_t, 8796093022207, so the multiplication in
  // MaxLogBytes cannot overflow.
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max() / kMebibyte;
  const auto mebibytes = ReadDecimal(text, kMost);
  if (mebibytes && *mebibytes > 0) return *mebibytes;
  // "0" is all digits too, but it was read successfully, so it gets the last message instead of
  // this one.
  if (AllDigits(text) && !mebibytes) {
    return std::unexpected(Refusal("--max-log-size", text, fmt::format("more than {} mebibytes", kMost)));
  }
  return std::unexpected(Refusal("--max-log-size", text, "must be a whole number of mebibytes, 1 or more"));
}

std::expected<LogWindow, std::string> SettleLogWindow(const LogWindowArgs& args) {
  LogWindow window;
  if (args.since) {
    window.since = TRY(ParseSince(*args.since));
  }
  if (args.sinceTime) {
    window.sinceTime = TRY(ParseSinceTime(*args.sinceTime));
  }
  if (args.tail) {
    window.tailLines = TRY(ParseTail(*args.tail));
  }
  if (args.maxLogSize) {
    window.maxLogMebibytes = TRY(ParseMaxLogSize(*args.maxLogSize));
  }
  if (window.since && window.sinceTime) {
    return std::unexpected(std::string("at most one of --since and --since-time may be specified"));
  }
  return window;
}

std::optional<uint64_t> MaxLogBytes(const LogWindow& window) {
  if (!window.maxLogMebibytes) return std::nullopt;
  return static_cast<uint64_t>(*window.maxLogMebibytes) * static_cast<uint64_t>(kMebibyte);
}

std::vector<std::string> LogOptionWords(const LogWindow& window) {
  std::vector<std::string> words;
  if (window.since) words.push_back("--since=" + window.since->text);
  if (window.sinceTime) words.push_back("--since-time=" + *window.sinceTime);
  // A tail of 0 is still sent, since the test is for presence and not for a nonzero value.
  if (window.tailLines) words.push_back(fmt::format("--tail={}", *window.tailLines));
  return words;
}

ShellLine LogOptions(const LogWindow& window) {
  ShellLine line;
  // Built from LogOptionWords, so both forms carry the same options in the same order.
  for (const std::string& word : LogOptionWords(window)) line.Value(word);
  return line;
}

}  // namespace diagsnap
