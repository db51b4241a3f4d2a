/*
 * Pins the text form of durations and the split of a time point into UTC fields, both down to
 * single nanoseconds.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using diagsnap::FormatDuration;

// Trailing zeros of the fraction are dropped, so 45500ms gives 45.5s, but a zero between larger
// units stays: 1h0m7s.
TEST(FormatDuration, MatchesTheSummaryFormat) {
  struct Case {
    nanoseconds d;
    const char* text;
  } cases[] = {
      {0ns, "0s"},
      {999ns, "999ns"},
      {1500ns, "1.5\xC2\xB5s"},
      {850250000ns, "850.25ms"},
      {1000000ns, "1ms"},
      {45500ms, "45.5s"},
      {2min + 3021ms, "2m3.021s"},
      {1h + 7s, "1h0m7s"},
      {1s + 1ns, "1.000000001s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.text) << c.d.count();
}

TEST(ToUtc, SplitsFieldsAndNanoseconds) {
  // 2024-05-01T09:04:05Z plus five nanoseconds
  diagsnap::TimePoint t{nanoseconds(1714554245LL * 1000000000LL + 5)};
  // The extra 5 must end up in nanosecond without disturbing the second.
  auto c = diagsnap::ToUtc(t);
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 5);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 9);
  EXPECT_EQ(c.minute, 4);
  EXPECT_EQ(c.second, 5);
  EXPECT_EQ(c.nanosecond, 5);
  EXPECT_EQ(c.utc_offset_seconds, 0);
}
