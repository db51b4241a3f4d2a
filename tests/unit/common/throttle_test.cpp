#include "common/throttle.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using diagsnap::Instant;
using diagsnap::Throttle;

TEST(Throttle, LetsOneLineThroughPerInterval) {
  const Instant t0{};
  Throttle fresh(5s);
  EXPECT_TRUE(fresh.Take(t0 + 1s)) << "the first line goes at once";
  EXPECT_FALSE(fresh.Take(t0 + 5999ms));
  EXPECT_TRUE(fresh.Take(t0 + 6s));
  EXPECT_FALSE(fresh.Take(t0 + 7s));
  EXPECT_TRUE(fresh.Take(t0 + 60s));

  Throttle started(5s, t0);
  EXPECT_FALSE(started.Take(t0 + 4s)) << "an interval that starts with its owner";
  EXPECT_TRUE(started.Take(t0 + 5s));
}
