// The shell runner against real short-lived children: every way a command can
// outstay its welcome (a deadline, a cancel, a background child holding the
// pipe, a flood of output) ends with the command's whole process group gone.

#include "collector/shell_runner.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/io.h"
#include "test_support.h"

namespace diagsnap {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Processes of a group that still run (zombies waiting for their reaper count as ended).
int LiveMembers(pid_t group) {
  int live = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and the read: then it is not live.
    const auto read = ReadWholeFile((entry.path() / "stat").string());
    if (!read) continue;
    const std::string& text = *read;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0, pgrp = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') ++live;
  }
  return live;
}

// SIGKILL is delivered, not awaited: give the killed a moment to go, then count.
bool GroupEnds(pid_t group) {
  for (int i = 0; i < 500 && LiveMembers(group) > 0; ++i) std::this_thread::sleep_for(10ms);
  return LiveMembers(group) == 0;
}

// Waits for a file the command writes when it has started (a rendezvous, not a delay).
pid_t AwaitPid(const std::filesystem::path& file) {
  for (int i = 0; i < 3000; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

pid_t ReadPid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// A test's own shell text, used as it is.
ShellLine Line(const std::string& text) { return ShellLine().Clause(text); }

RunOptions Limit(int64_t seconds) {
  RunOptions options;
  options.timeout_seconds = seconds;
  return options;
}

class ShellRunnerTest : public ::testing::Test {
 protected:
  std::string PidFile(const std::string& name) { return (tmp_.path() / name).string(); }
  TempDir tmp_;
};

TEST_F(ShellRunnerTest, DeadlineEndsTheWholePipeline) {
  struct Case {
    std::string name;
    std::string body;
    std::chrono::milliseconds grace;
  };
  const Case cases[] = {
      {"a pipeline", "sleep 100 | cat", kTerminationGrace},
      {"grandchildren in a subshell", "(sleep 100; true) | (cat; true)", kTerminationGrace},
      {"a group that ignores SIGTERM", "trap '' TERM; sleep 100 | cat", 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRunner runner(4, c.grace);
    // The runner says which group it started, however soon the limit ends the
    // shell: the group is known even if the shell never ran a line.
    RunOptions options = Limit(1);
    pid_t group = 0;
    options.on_started = [&group](pid_t started) { group = started; };
    const CommandRecord record = runner.Run(Line(c.body), options);
    EXPECT_EQ(record.result, CommandResultKind::TimedOut);
    EXPECT_EQ(record.Reason(), "timed out after 1 s");
    EXPECT_LT(record.seconds, 30.0);  // not the 100 s the command asked for
    ASSERT_GT(group, 0);
    EXPECT_TRUE(GroupEnds(group));
  }
}

// A group that ignores SIGTERM is ended by SIGKILL after the grace. The shell
// says when its trap is set; a limit that came before that proves nothing, so
// the limit is raised until the trap was in place when it came.
TEST_F(ShellRunnerTest, AGroupThatIgnoresTheEndIsKilled) {
  const std::string marker = PidFile("trapped");
  for (int64_t seconds = 1; seconds <= 16; seconds *= 2) {
    std::filesystem::remove(marker);
    ShellRunner runner(4, 300ms);
    const CommandRecord record = runner.Run(Line("trap '' TERM; : > " + marker + "; sleep 100 | cat"), Limit(seconds));
    ASSERT_EQ(record.result, CommandResultKind::TimedOut);
    if (!std::filesystem::exists(marker)) continue;
    ASSERT_TRUE(record.signal.has_value());
    EXPECT_EQ(*record.signal, SIGKILL);
    return;
  }
  FAIL() << "the shell never set its trap before the limit";
}

TEST_F(ShellRunnerTest, CancelEndsLiveGroupsAndRefusesNewStarts) {
  ShellRunner runner(4);
  CommandRecord first, second;
  std::thread a([&] { first = runner.Run(Line("echo $$ > " + PidFile("a") + "; sleep 100 | cat"), {}); });
  std::thread b([&] { second = runner.Run(Line("echo $$ > " + PidFile("b") + "; sleep 100"), {}); });
  const pid_t groupA = AwaitPid(PidFile("a"));
  const pid_t groupB = AwaitPid(PidFile("b"));
  ASSERT_GT(groupA, 0);
  ASSERT_GT(groupB, 0);
  runner.Cancel();
  a.join();
  b.join();
  EXPECT_EQ(first.result, CommandResultKind::Cancelled);
  EXPECT_EQ(second.Reason(), "cancelled");
  EXPECT_TRUE(GroupEnds(groupA));
  EXPECT_TRUE(GroupEnds(groupB));

  const CommandRecord late = runner.Run(Line("touch " + PidFile("late")), {});
  EXPECT_EQ(late.result, CommandResultKind::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(PidFile("late")));
}

TEST_F(ShellRunnerTest, CancelReachesACallWaitingForItsSlot) {
  ShellRunner runner(1);
  CommandRecord holder, waiter;
  std::thread a([&] { holder = runner.Run(Line("echo $$ > " + PidFile("a") + "; sleep 100"), {}); });
  ASSERT_GT(AwaitPid(PidFile("a")), 0);
  std::thread b([&] { waiter = runner.Run(Line("touch " + PidFile("never")), {}); });
  runner.Cancel();
  a.join();
  b.join();
  EXPECT_EQ(holder.result, CommandResultKind::Cancelled);
  EXPECT_EQ(waiter.result, CommandResultKind::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(PidFile("never")));
}

TEST_F(ShellRunnerTest, ABackgroundChildDoesNotHoldTheRead) {
  ShellRunner runner(4);
  const std::string pidFile = PidFile("group");
  const CommandRecord record = runner.Run(Line("sleep 100 & echo $$ > " + pidFile + "; echo done"), Limit(60));
  EXPECT_EQ(record.result, CommandResultKind::Ok);
  EXPECT_EQ(record.output, "done\n");
  EXPECT_LT(record.seconds, 30.0);
  // The background sleep was in the shell's group, and went with it.
  EXPECT_TRUE(GroupEnds(ReadPid(pidFile)));
}

TEST_F(ShellRunnerTest, OutputOverTheCapIsCountedNotKept) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  ShellRunner runner(1);
  const CommandRecord record = runner.Run(Line("head -c 268435456 /dev/zero; echo after >&2"), {});
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(record.result, CommandResultKind::Ok);
  EXPECT_EQ(record.output.size(), kOutputCap);
  EXPECT_EQ(record.output_dropped, (uint64_t{256} << 20) - kOutputCap);
  EXPECT_EQ(record.stderr_tail, "after\n");
  // 256 MiB went through; the high-water mark of this process rose by far less.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
}

TEST_F(ShellRunnerTest, RecordOfAFailedCall) {
  ShellRunner runner(1);
  RunOptions options;
  options.task = "ns1/pod-a/app";
  options.environment = {"DIAGSNAP_TEST_ADDED=added value", "HOME=/replaced"};
  const TimePoint before = Now();
  const CommandRecord record = runner.Run(
      Line("echo \"$DIAGSNAP_TEST_ADDED|$HOME|${PATH:+path kept}\"; head -c 10000 /dev/zero | tr '\\0' x >&2; "
           "echo last words >&2; exit 3"),
      options);
  EXPECT_EQ(record.result, CommandResultKind::Failed);
  EXPECT_EQ(record.Reason(), "exit status 3");
  EXPECT_EQ(record.exit_status, 3);
  EXPECT_FALSE(record.signal.has_value());
  EXPECT_EQ(record.task, "ns1/pod-a/app");
  EXPECT_GE(record.started, before);
  EXPECT_EQ(record.output, "added value|/replaced|path kept\n");
  EXPECT_EQ(record.stderr_tail.size(), kStderrKept);
  EXPECT_TRUE(record.stderr_tail.ends_with("xxxlast words\n"));

  const CommandRecord killed = runner.Run(Line("kill -9 $$"), {});
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(killed.Reason(), "signal: killed");
}

}  // namespace
}  // namespace diagsnap
