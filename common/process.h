#pragma once
// Child processes for both programs: posix_spawn only (never fork in a threaded
// process), every pipe made with O_CLOEXEC so that no child inherits another's.

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace diagsnap {

// What happens to a child's standard output or standard error.
enum class Stream {
  Inherit,  // the parent's own stream
  Capture,  // read whole into ProcessResult (one of the two streams at most)
  Discard,  // the null device
};

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is also the program to start
  bool search_path = false;       // look argv[0] up along PATH (posix_spawnp)
  std::string program;            // when non-empty, started instead of argv[0]
  std::string cwd;                // working directory of the child; empty: the parent's
  Stream out = Stream::Inherit;
  Stream err = Stream::Inherit;
  // The child leads a process group of its own, so that a terminal's signals
  // reach only the parent, which decides what to pass on.
  bool own_process_group = false;
  // Called with the child's pid as soon as it runs, before any waiting.
  std::function<void(int pid)> on_started;
};

struct ProcessResult {
  std::string output;  // captured standard output, or standard error when err == Capture
  int wait_status = 0; // as returned by waitpid
  bool Succeeded() const;
};

// Starts the child with standard input from /dev/null and waits for it.
// The error is the system's description of why the child could not be started.
std::expected<ProcessResult, std::string> RunProcess(const SpawnRequest& request);

// "exit status N", "signal: killed", "signal: segmentation fault (core dumped)".
std::string DescribeExit(int wait_status);

}  // namespace diagsnap
