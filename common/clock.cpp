/*
 * Turns nanosecond instants into calendar fields, and instants and durations into text, in integer
 * arithmetic throughout, so no digit is lost to rounding. ToUtc and ToLocal split the instant, let
 * the C library break down the whole seconds and join both parts in FromTm. FormatRfc3339 builds
 * on ToUtc, while FormatDuration works on a plain count.
 */
#include "common/clock.h"

#include <time.h>

#include <cstdlib>

#include <fmt/format.h>

namespace diagsnap {
namespace {

CivilTime FromTm(const struct tm& tm, int64_t nanos, int offset) {
  CivilTime c;
  // tm_year counts from 1900 and tm_mon from 0: March 2024 arrives as 124 and 2.
  c.year = static_cast<int64_t>(tm.tm_year) + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.nanosecond = nanos;
  c.utc_offset_seconds = offset;
  return c;
}

// Whole seconds and the nanoseconds within the second, flooring for instants before 1970.
void Split(TimePoint t, time_t& secs, int64_t& nanos) {
  const int64_t total = t.time_since_epoch().count();
  int64_t s = total / 1000000000;
  int64_t ns = total % 1000000000;
  // Division truncates toward zero, so -1 ns gives 0 s and -1 ns; this makes it -1 s and 999999999
  // ns, the last nanosecond of 1969.
  if (ns < 0) {
    ns += 1000000000;
    s -= 1;
  }
  secs = static_cast<time_t>(s);
  nanos = ns;
}

// Writes v / 10^digits with the fraction's trailing zeros dropped.
std::string Fixed(uint64_t v, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  // Restores the leading zeros to_string drops: 3021000000 with 9 digits leaves 21000000, padded
  // to "021000000" and trimmed to "3.021", not "3.21".
  f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

TimePoint Now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now()); }

CivilTime ToUtc(TimePoint t) {
  time_t secs;
  int64_t nanos;
  Split(t, secs, nanos);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  return FromTm(tm, nanos, 0);
}

CivilTime ToLocal(TimePoint t) {
  time_t secs;
  int64_t nanos;
  Split(t, secs, nanos);
  struct tm tm {};
  localtime_r(&secs, &tm);
  // tm_gmtoff is the offset in force at that instant, daylight saving included.
  return FromTm(tm, nanos, static_cast<int>(tm.tm_gmtoff));
}

std::string FormatRfc3339(TimePoint t, int utc_offset_seconds) {
  // The civil fields of the zone are those of UTC shifted by the offset.
  const CivilTime c = ToUtc(t + std::chrono::seconds(utc_offset_seconds));
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                                c.minute, c.second);
  if (c.nanosecond != 0) {
    std::string fraction = fmt::format("{:09d}", c.nanosecond);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  if (utc_offset_seconds == 0) return out + "Z";
  // The sign is written apart, so hours and minutes come from the magnitude: -12600 gives
  // "-03:30".
  const int magnitude = std::abs(utc_offset_seconds);
  return out + fmt::format("{}{:02d}:{:02d}", utc_offset_seconds < 0 ? '-' : '+', magnitude / 3600,
                           magnitude % 3600 / 60);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  const bool negative = n < 0;
  // Negated as unsigned, because the lowest int64_t has no positive counterpart.
  uint64_t u = negative ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      out = Fixed(u, 3) + "\xC2\xB5s";  // µs
    } else {
      out = Fixed(u, 6) + "ms";
    }
  } else {
    const uint64_t hours = u / 3600000000000ULL;
    u %= 3600000000000ULL;
    const uint64_t minutes = u / 60000000000ULL;
    u %= 60000000000ULL;
    if (hours > 0) out += std::to_string(hours) + "h";
    // Zero minutes are kept once there are hours: 3607 s reads "1h0m7s".
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    out += Fixed(u, 9) + "s";
  }
  return negative ? "-" + out : out;
}

}  // namespace diagsnap
