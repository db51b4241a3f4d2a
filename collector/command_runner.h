#pragma once
// The collector's handle on the commands it runs: a runner takes a shell line and
// gives back a record of the call. The run owns its runners; traversal tests may
// put an in-process fake in their place.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"

namespace diagsnap {

struct RunOptions {
  // What the command collects for ("cluster", "<ns>", "<ns>/<pod>", "<ns>/<pod>/<container>"),
  // carried into the record untouched.
  std::string task;
  // Seconds the command may run; absent or 0: no limit. The run fills in its
  // command time limit where a caller leaves this absent.
  std::optional<int64_t> timeout_seconds;
  // NAME=VALUE entries set for the command on top of the collector's environment.
  std::vector<std::string> environment;
};

enum class CommandOutcome {
  Ok,         // exit status 0
  Failed,     // another exit status, a signal, or the shell could not be started
  TimedOut,   // ended by its time limit
  Cancelled,  // ended, or never started, because the runner was cancelled
};

struct CommandRecord {
  std::string line;  // exactly as handed to /bin/sh -c
  std::string task;
  TimePoint started{};
  double seconds = 0;
  CommandOutcome outcome = CommandOutcome::Failed;
  int wait_status = 0;              // as waitpid gave it; 0 when nothing ran
  std::optional<int> exit_status;   // set when the shell exited
  std::optional<int> signal;        // set when a signal ended the shell
  std::string spawn_error;          // why the shell could not be started
  int64_t timeout_seconds = 0;      // the limit the command ran under (0: none)
  std::string output;               // standard output, at most the runner's cap
  uint64_t output_dropped = 0;      // bytes of standard output beyond the cap
  std::string stderr_tail;          // the last bytes of standard error

  bool ok() const { return outcome == CommandOutcome::Ok; }
  // Why it did not succeed: "exit status 3", "signal: killed", "timed out after 5 s",
  // "cancelled", or the reason the shell could not start. Empty when ok.
  std::string Reason() const;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs `/bin/sh -c line` and returns once it and everything it started have ended.
  virtual CommandRecord Run(const std::string& line, const RunOptions& options) = 0;
  // Ends every running command and makes every later Run return Cancelled at
  // once without starting anything. Safe from any thread, more than once.
  virtual void Cancel() = 0;
};

}  // namespace diagsnap
