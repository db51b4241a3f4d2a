// The spawn guard, started for real: a command under it sees what it sees
// without it, and it ends with the process that spawned it, but not with the
// thread that did.

#include "common/io.h"
#include "common/process.h"
#include "common/spawn_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using diagsnap::Gather;
using diagsnap::SpawnRequest;
using diagsnap::Stream;
using namespace std::chrono_literals;

class SpawnGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    diagsnap::UseSpawnGuard(DIAGSNAP_SPAWN_GUARD);
    char pattern[] = "/tmp/diagsnap-guard-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

SpawnRequest Shell(std::vector<std::string> argv, bool guarded) {
  SpawnRequest r;
  r.argv = std::move(argv);
  r.out = Stream::Capture;
  r.err = Stream::Capture;
  r.own_process_group = true;
  r.die_with_parent = guarded;
  return r;
}

struct Seen {
  std::string out;
  std::string err;
  std::string ending;
  pid_t pid = -1;
};

Seen RunToEnd(const SpawnRequest& request) {
  auto child = diagsnap::Spawn(request);
  if (!child) return Seen{"", child.error(), "not started"};
  const pid_t pid = child->pid;
  const auto gathered = Gather(*child, std::nullopt, -1, diagsnap::CaptureLimits{SIZE_MAX, 4096}, 1000ms);
  return Seen{gathered.out, gathered.err_tail, diagsnap::DescribeExit(gathered.wait_status), pid};
}

// A process that has not ended (a zombie has).
bool Alive(pid_t pid) {
  // A process that ends while its stat is read is gone, not an error.
  const auto read = diagsnap::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return false;
  const std::string& text = *read;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// SIGKILL is delivered, not awaited: the killed may take a moment to go.
bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (Alive(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool AwaitFile(const std::string& path, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(SpawnGuard, TheCommandSeesWhatItSeesWithoutTheGuard) {
  const std::vector<std::vector<std::string>> cases = {
      {"/bin/sh", "-c", "printf '%s|' \"$0\" \"$@\"; echo; echo why >&2; exit 3", "zero", "one two"},
      {"/bin/sh", "-c", "env | LC_ALL=C sort"},
      // Read by the shell itself: a child it starts might see it with every signal
      // blocked, as dash blocks them around its vfork.
      {"/bin/sh", "-c", "while read -r k v; do case $k in SigBlk:|SigIgn:) echo $k $v;; esac; done < /proc/$$/status"},
      {"/bin/sh", "-c", "ls /proc/self/fd"},  // what this process lets inherit, and nothing of the guard's
      {"/bin/sh", "-c", "cat; echo stdin was empty"},
      {"/bin/sh", "-c", "kill -TERM $$"},
      {"/bin/sh", "-c", "kill -KILL $$"},
      {"/bin/sh", "-c", "exit 0"},
  };
  // A descriptor left open across exec, as a caller's parent may leave one: the
  // command gets it, with or without the guard.
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 0);
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv[2]);
    SpawnRequest direct = Shell(argv, false);
    SpawnRequest guarded = Shell(argv, true);
    direct.environment = guarded.environment = {"DIAGSNAP_GUARD_TEST=a b\nc"};
    const Seen plain = RunToEnd(direct);
    const Seen seen = RunToEnd(guarded);
    EXPECT_EQ(seen.out, plain.out);
    EXPECT_EQ(seen.err, plain.err);
    EXPECT_EQ(seen.ending, plain.ending);
  }
  ::close(inherited);
}

TEST_F(SpawnGuard, TheShellIsInTheGroupThatTheGuardLeads) {
  const Seen seen =
      RunToEnd(Shell({"/bin/sh", "-c", "cut -d' ' -f5 /proc/$$/stat; cut -d' ' -f4 /proc/$$/stat"}, true));
  // The shell's group is the pid Spawn returned, which is the shell's parent: the guard.
  EXPECT_EQ(seen.out, std::to_string(seen.pid) + "\n" + std::to_string(seen.pid) + "\n");
}

TEST_F(SpawnGuard, AProgramThatCannotStartIsAStartError) {
  for (const bool search : {false, true}) {
    SpawnRequest r = Shell({"no-such-program-anywhere"}, true);
    r.search_path = search;
    r.program = search ? "" : "/nonexistent/program";
    auto child = diagsnap::Spawn(r);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "no such file or directory");
  }
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // the guard was reaped
}

TEST_F(SpawnGuard, AGuardWhoseParentIsNotTheOneNamedStartsNothing) {
  SpawnRequest r;
  r.argv = {DIAGSNAP_SPAWN_GUARD, "1", "-1", diagsnap::kGuardExact, "/bin/sh", "/bin/sh", "-c", "touch " + Path("ran")};
  const auto run = diagsnap::RunProcess(r);
  ASSERT_TRUE(run);
  EXPECT_EQ(diagsnap::DescribeExit(run->wait_status), "exit status 125");
  EXPECT_FALSE(std::filesystem::exists(Path("ran")));
}

TEST_F(SpawnGuard, TheGroupEndsWithTheGuardsParentEvenByKill) {
  // The guard's parent is a shell that this test kills; setsid makes the guard
  // lead a group, as Spawn's own_process_group does.
  const std::string command = "sleep 1000 & echo $! > " + Path("sleeper.tmp") + "; mv " + Path("sleeper.tmp") + " " +
                              Path("sleeper") + "; wait";
  const std::string line =
      "setsid " + std::string(DIAGSNAP_SPAWN_GUARD) + " $$ -1 exact /bin/sh /bin/sh -c '" + command + "' & wait";
  auto parent = diagsnap::Spawn(Shell({"/bin/sh", "-c", line}, false));
  ASSERT_TRUE(parent);
  ASSERT_TRUE(AwaitFile(Path("sleeper"), 60s));
  std::ifstream in(Path("sleeper"));
  pid_t sleeper = 0;
  in >> sleeper;
  ASSERT_GT(sleeper, 0);
  ASSERT_TRUE(Alive(sleeper));

  ::kill(parent->pid, SIGKILL);
  EXPECT_TRUE(EndsWithin(sleeper, 10s));
  Gather(*parent, std::nullopt, -1, {}, 100ms);
}

TEST_F(SpawnGuard, TheCommandOutlivesTheThreadThatSpawnedIt) {
  // The kernel sends the death signal when the spawning thread ends; the guard
  // must see that its parent process lives on.
  const std::string go = Path("go");
  diagsnap::Child child;
  pid_t spawner = 0;
  std::thread thread([&] {
    spawner = ::gettid();
    auto started = diagsnap::Spawn(
        Shell({"/bin/sh", "-c", "while [ ! -e " + go + " ]; do sleep 0.01; done; echo went on"}, true));
    if (started) child = *started;
  });
  thread.join();
  ASSERT_GT(child.pid, 0);
  // Gone from the thread list only after the kernel has passed its children on.
  const std::string task = "/proc/self/task/" + std::to_string(spawner);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::filesystem::exists(task) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(std::filesystem::exists(task));

  std::ofstream(go).close();
  const auto gathered = Gather(child, std::nullopt, -1, {}, 1000ms);
  EXPECT_EQ(gathered.out, "went on\n");
  EXPECT_EQ(diagsnap::DescribeExit(gathered.wait_status), "exit status 0");
}

}  // namespace
