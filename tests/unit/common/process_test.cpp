#include "common/process.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using diagsnap::RunProcess;
using diagsnap::SpawnRequest;
using diagsnap::Stream;

namespace {
SpawnRequest Shell(const std::string& line) {
  SpawnRequest r;
  r.argv = {"/bin/sh", "-c", line};
  r.out = Stream::Capture;
  r.err = Stream::Discard;
  return r;
}
}  // namespace

TEST(RunProcess, CapturesStdoutAndReportsStatus) {
  auto ok = RunProcess(Shell("printf 'a\\nb'; echo err >&2"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->output, "a\nb");
  EXPECT_TRUE(ok->Succeeded());

  auto failed = RunProcess(Shell("echo out; exit 3"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->output, "out\n");
  EXPECT_EQ(diagsnap::DescribeExit(failed->wait_status), "exit status 3");

  auto killed = RunProcess(Shell("kill -KILL $$"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(diagsnap::DescribeExit(killed->wait_status), "signal: killed");
}

TEST(RunProcess, StdinIsTheNullDevice) {
  auto r = RunProcess(Shell("cat; echo done"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "done\n");
}

TEST(RunProcess, MissingProgramIsAStartError) {
  SpawnRequest r;
  r.argv = {"/nonexistent/program"};
  auto result = RunProcess(r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no such file or directory");
}

TEST(RunProcess, WorkingDirectoryIsApplied) {
  auto r = Shell("pwd");
  r.cwd = "/tmp";
  auto result = RunProcess(r);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "/tmp\n");
}

// A child that inherited another child's pipe would hold it open, and the
// first reader would wait for the second child to end: with many threads the
// slow sleeper would make every fast call slow. Nothing may get lost either.
TEST(RunProcess, ManyThreadsKeepTheirOwnOutput) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 64; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 5; ++i) {
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        auto r = RunProcess(Shell("echo " + word));
        if (!r || r->output != word + "\n") ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RunProcess, StandardErrorCapturedAloneAndOwnProcessGroup) {
  SpawnRequest r = Shell("echo out; echo why >&2; cut -d' ' -f5 /proc/$$/stat >&2; exit 2");
  r.out = Stream::Discard;
  r.err = Stream::Capture;
  r.own_process_group = true;
  int started = 0;
  r.on_started = [&started](int pid) { started = pid; };
  auto run = RunProcess(r);
  ASSERT_TRUE(run);
  ASSERT_GT(started, 0);
  // The child leads its own group: its group id is its pid.
  EXPECT_EQ(run->output, "why\n" + std::to_string(started) + "\n");
  EXPECT_EQ(diagsnap::DescribeExit(run->wait_status), "exit status 2");

  r.out = Stream::Capture;
  EXPECT_FALSE(RunProcess(r));  // both streams: refused, nothing started
}
