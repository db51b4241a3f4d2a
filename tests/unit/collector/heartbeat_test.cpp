// The heartbeat: which running commands it names and how, when it speaks (with
// a clock moved by hand), and the thread that drives it.

#include "collector/heartbeat.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collector/running_commands.h"
#include "collector/ticker.h"

namespace diagsnap {
namespace {

using namespace std::chrono_literals;

Instant At(std::chrono::nanoseconds since) { return Instant{} + since; }

TEST(StillRunningLine, LongestFirstWithTheLongestOnesTime) {
  EXPECT_EQ(StillRunningLine({}, At(60s)), "");
  EXPECT_EQ(StillRunningLine({{"snapshot of ns1/multi/main", At(5s)}}, At(50s)),
            "Still running (45s): snapshot of ns1/multi/main");
  EXPECT_EQ(StillRunningLine({{"snapshot of ns1/multi/main", At(0s)}, {"logs of ns1/worker/worker", At(100s)}},
                             At(130s)),
            "Still running (2m10s): snapshot of ns1/multi/main; logs of ns1/worker/worker");
}

TEST(RunningCommands, ListsStartedCommandsLongestFirstAtMostAsAsked) {
  Instant now = At(0s);
  RunningCommands running([&now] { return now; });
  auto waiting = running.Enter("logs of ns1/a/waiting");  // never given a slot
  auto first = running.Enter("snapshot of ns1/a/first");
  auto second = running.Enter("logs of ns1/b/second");
  auto third = running.Enter("copy of ns1/c/third");
  auto fourth = running.Enter("core files of ns1/d/fourth");
  now = At(10s);
  second.Started();
  now = At(20s);
  fourth.Started();
  third.Started();  // the same time as fourth, but entered earlier
  now = At(30s);
  first.Started();

  auto names = [&running](size_t most) {
    std::vector<std::string> labels;
    for (const RunningCommand& command : running.Longest(most)) labels.push_back(command.label);
    return labels;
  };
  EXPECT_EQ(names(3), (std::vector<std::string>{"logs of ns1/b/second", "copy of ns1/c/third",
                                                "core files of ns1/d/fourth"}));
  EXPECT_EQ(running.Longest(1).front().since, At(10s));
  {
    const auto ended = std::move(second);  // a call that returns leaves the list
  }
  EXPECT_EQ(names(10), (std::vector<std::string>{"copy of ns1/c/third", "core files of ns1/d/fourth",
                                                 "snapshot of ns1/a/first"}));
}

// A heartbeat whose clock, console and running commands the test sets.
struct Beat {
  Instant now = At(0s);
  Instant lastLine = At(0s);
  std::vector<RunningCommand> running;
  std::vector<std::string> lines;
  size_t asked = 0;
  Heartbeat heartbeat{{
      [this] { return now; },
      [this] { return lastLine; },
      [this](size_t most) {
        asked = most;
        return running;
      },
      [this](const std::string& line) {
        lines.push_back(line);
        lastLine = now;  // as the console notes its lines
      },
  }};
};

TEST(Heartbeat, SpeaksAfterThirtyQuietSecondsWhenSomethingRuns) {
  Beat b;
  b.running = {{"snapshot of ns1/multi/main", At(1s)}};
  b.now = At(29999ms);
  b.heartbeat.Check();
  EXPECT_TRUE(b.lines.empty());

  b.now = At(30s);
  b.heartbeat.Check();
  EXPECT_EQ(b.lines, (std::vector<std::string>{"Still running (29s): snapshot of ns1/multi/main"}));
  EXPECT_EQ(b.asked, kHeartbeatNames);

  // Its own line restarts the silence.
  b.now = At(59s);
  b.heartbeat.Check();
  EXPECT_EQ(b.lines.size(), 1u);
  b.now = At(60s);
  b.heartbeat.Check();
  EXPECT_EQ(b.lines.back(), "Still running (59s): snapshot of ns1/multi/main");

  // Any other console line does too.
  b.lastLine = At(80s);
  b.now = At(100s);
  b.heartbeat.Check();
  EXPECT_EQ(b.lines.size(), 2u);

  // Nothing running: nothing to name.
  b.running.clear();
  b.now = At(200s);
  b.heartbeat.Check();
  EXPECT_EQ(b.lines.size(), 2u);
}

TEST(Ticker, TicksUntilStoppedAndStopsAtOnce) {
  std::mutex mutex;
  std::condition_variable ticked;
  int ticks = 0;
  // A period far longer than the test would wait shows that Stop wakes it.
  auto slow = Ticker::Start(1h, [] { ADD_FAILURE() << "no tick within an hour"; });
  ASSERT_TRUE(slow.has_value());
  const auto before = std::chrono::steady_clock::now();
  (*slow)->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);

  auto fast = Ticker::Start(1ms, [&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++ticks;
    ticked.notify_all();
  });
  ASSERT_TRUE(fast.has_value());
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(ticked.wait_for(lock, 60s, [&] { return ticks >= 3; }));
  }
  fast->reset();  // stopped and joined: the lambda's references may go now
}

}  // namespace
}  // namespace diagsnap
