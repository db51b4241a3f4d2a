#pragma once
// Clock readings broken into calendar fields, and the duration text both
// programs print. Formats particular to one program live in that program.

#include <chrono>
#include <cstdint>
#include <string>

namespace diagsnap {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

struct CivilTime {
  int64_t year = 1;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t nanosecond = 0;
  int utc_offset_seconds = 0;  // zero for UTC
};

TimePoint Now();
CivilTime ToUtc(TimePoint t);
CivilTime ToLocal(TimePoint t);  // the host's zone, via localtime_r

// RFC 3339 in the zone with the given offset from UTC: the fraction's trailing
// zeros removed (no fraction when zero), "Z" at a zero offset, else "+hh:mm" / "-hh:mm".
std::string FormatRfc3339(TimePoint t, int utc_offset_seconds);

// 0s, 850.25ms, 1.5µs, 45.5s, 2m3.021s, 1h0m7s
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace diagsnap
