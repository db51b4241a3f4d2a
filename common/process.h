#pragma once
// Child processes for both programs: posix_spawn only (never fork in a threaded
// process), every pipe made with O_CLOEXEC so that no child inherits another's.
// A child starts with no signal blocked and SIGPIPE, SIGINT, SIGTERM, SIGHUP and
// SIGQUIT at their defaults, whatever the parent has blocked or ignored for itself.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace diagsnap {

// What happens to a child's standard output or standard error.
enum class Stream {
  Inherit,  // the parent's own stream
  Capture,  // a pipe: read whole by RunProcess (one of the two streams at most), or by Gather
  Discard,  // the null device
};

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is also the program to start
  bool search_path = false;       // look argv[0] up along PATH (posix_spawnp)
  std::string program;            // when non-empty, started instead of argv[0]
  std::string cwd;                // working directory of the child; empty: the parent's
  Stream out = Stream::Inherit;
  Stream err = Stream::Inherit;
  // The child leads a process group of its own, so that it and everything it
  // starts can be ended together and a terminal's signals reach only the parent,
  // which decides what to pass on.
  bool own_process_group = false;
  // NAME=VALUE entries set for the child on top of the parent's environment.
  std::vector<std::string> environment;
  // The child, and with own_process_group everything in its group, is killed
  // when this process ends, however it ends (SIGKILL included): it runs under
  // the spawn guard (common/spawn_guard.h), which stays as its parent for as long
  // as it runs, leads its group and ends as the child ended (exit status or
  // signal; a core dump is not marked). Child::pid is the guard's, which is the
  // group's id with own_process_group; argv, the environment and the group of
  // the program started are what they are without the guard. Without a guard
  // named by UseSpawnGuard the child is started directly.
  //
  // The kernel sends the guard its death signal when the *thread* that spawned it
  // ends, not only the process. The guard then finds its parent process alive and
  // lets the command run on, so that no command is killed while this process
  // lives. Even so, the rule is: the thread that spawns reaps what it spawned
  // (Gather and RunProcess do) or lives as long as the run.
  bool die_with_parent = false;
  // Called with the child's pid as soon as it runs, before any waiting.
  std::function<void(int pid)> on_started;
};

// The guard program that die_with_parent uses; called once, before any thread starts.
void UseSpawnGuard(std::string program);

struct ProcessResult {
  std::string output;  // captured standard output, or standard error when err == Capture
  int wait_status = 0; // as returned by waitpid
  bool Succeeded() const;
};

// Starts the child with standard input from /dev/null and waits for it.
// The error is the system's description of why the child could not be started.
std::expected<ProcessResult, std::string> RunProcess(const SpawnRequest& request);

// A started child. With own_process_group its process group id is its pid. The pipe ends
// are -1 for a stream that is not captured.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

std::expected<Child, std::string> Spawn(const SpawnRequest& request);

// How much of a child's output Gather keeps.
struct CaptureLimits {
  size_t out_keep = SIZE_MAX;  // the first bytes of standard output; the rest is read and counted
  size_t err_tail = 0;         // the last bytes of standard error
};

enum class Ending {
  Exited,    // the child ended by itself
  TimedOut,  // the deadline passed first
  Stopped,   // the stop descriptor became readable first
};

struct Gathered {
  std::string out;
  uint64_t out_dropped = 0;
  std::string err_tail;
  int wait_status = 0;
  Ending ending = Ending::Exited;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Reads a child started with own_process_group until it exits, the deadline passes or
// stop_fd (-1: none) becomes readable. Whatever way it ends, the child's whole
// group is ended before Gather returns: members left behind by a child that
// exited get SIGKILL; on a deadline or a stop the group gets SIGTERM, then
// SIGKILL once grace has passed. The child is reaped and its pipes closed. A
// background process that still holds the pipe does not keep Gather waiting.
Gathered Gather(Child& child, Deadline deadline, int stop_fd, const CaptureLimits& limits,
                std::chrono::milliseconds grace);

// "exit status N", "signal: killed", "signal: segmentation fault (core dumped)".
std::string DescribeExit(int wait_status);

}  // namespace diagsnap
