#pragma once
// The collector's handle on the commands it runs: a runner takes a shell line and
// gives back the one record of the call that every later step reads (the caller,
// the run log's result line, the status record). The run owns its runners;
// traversal tests put an in-process fake in their place.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collector/shell_line.h"
#include "common/clock.h"
#include "common/run_status.h"

namespace diagsnap {

struct RunOptions {
  // What the command collects for ("cluster", "<ns>", "<ns>/<pod>", "<ns>/<pod>/<container>"),
  // carried into the record untouched.
  std::string task;
  // Seconds the command may run; 0: no limit.
  int64_t timeout_seconds = 0;
  // NAME=VALUE entries set for the command on top of the collector's environment.
  std::vector<std::string> environment;
  // Told the command's process group as soon as the command runs (for observers).
  std::function<void(pid_t group)> on_started;
  // Bytes of standard output kept; 0: the runner's own cap. What is beyond is
  // read and counted, never kept.
  size_t output_cap = 0;
  // A pipeline fails when any of its commands fails, not only its last: the
  // line runs with the shell's pipefail, through the first of /bin/sh and
  // /bin/bash that has it (the same line; dash has none). Where neither has it,
  // only the last command's status counts, as it always does.
  bool every_stage_counts = false;
};

// Standard error kept per command: its last bytes, never starting inside a
// UTF-8 sequence. Enough for the client's complaint; the status record keeps it all.
inline constexpr size_t kStderrKept = 2048;

struct CommandRecord {
  std::string line;  // exactly as handed to the shell's -c
  // The words the command receives (ShellLine::Argv), for naming it briefly; set for client commands.
  std::vector<std::string> argv;
  std::string task;
  TimePoint started{};
  double seconds = 0;
  // How it ended: the runner says ok, failed, timed-out or cancelled; reading
  // the answer of a listing may turn a failure into nothing-found.
  CommandResultKind result = CommandResultKind::Failed;
  int wait_status = 0;              // as waitpid gave it; 0 when nothing ran
  std::optional<int> exit_status;   // set when the shell exited
  std::optional<int> signal;        // set when a signal ended the shell
  std::string spawn_error;          // why the shell could not be started
  int64_t timeout_seconds = 0;      // the limit the command ran under (0: none)
  std::string output;               // standard output, at most the runner's cap
  uint64_t output_dropped = 0;      // bytes of standard output beyond the cap
  std::string stderr_tail;          // the last kStderrKept bytes of standard error
  // Why the collector refused an answer that the shell called a success (a
  // listing larger than it may hold, a pipeline whose first stage failed).
  std::string refused;
  // Bytes a size cap cut from the front of the file the command wrote (--max-log-size); unset: not cut.
  std::optional<uint64_t> truncated_bytes;
  // The file the line's redirect sent standard output to (ShellLine::Redirect);
  // empty when it has none.
  std::string output_file;

  bool ok() const { return result == CommandResultKind::Ok; }
  // Whether the command itself went wrong (failed or timed out): only then has
  // its caller something to say. A command ended or never run because the run
  // stopped is the stop's doing, and one that found nothing is an answer.
  bool went_wrong() const { return result == CommandResultKind::Failed || result == CommandResultKind::TimedOut; }
  // Whether the run's stop ended it or kept it from running (a signal, the run time limit).
  bool stopped() const { return result == CommandResultKind::Cancelled || result == CommandResultKind::Skipped; }
  // Whether a process was started at all: after a cancel the runner refuses new
  // commands without starting them, and a skipped command is never handed to it.
  bool started_process() const;
  // Why it did not succeed: "exit status 3", "signal: killed", "timed out after 5 s",
  // "cancelled", "skipped", or the reason the shell could not start. Empty when ok.
  std::string Reason() const;
  // What the command wrote to standard error, or, when the shell could not be
  // started, the runner's reason.
  const std::string& ErrorText() const { return spawn_error.empty() ? stderr_tail : spawn_error; }
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs `/bin/sh -c line.Text()` and returns once it and everything it started have ended.
  virtual CommandRecord Run(const ShellLine& line, const RunOptions& options) = 0;
  // Ends every running command and makes every later Run return cancelled at
  // once without starting anything. Safe from any thread, more than once.
  virtual void Cancel() = 0;
};

}  // namespace diagsnap
