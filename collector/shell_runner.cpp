#include "collector/shell_runner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <set>

#include "common/errors.h"
#include "common/process.h"
#include "common/utf8.h"

namespace diagsnap {
namespace {

using Steady = std::chrono::steady_clock;

// The groups of the commands running now, for KillRunningCommandGroups.
std::mutex runningMutex;
std::set<pid_t> runningGroups;

// Keeps a started command's group on the list while it runs.
class RunningGroup {
 public:
  explicit RunningGroup(pid_t group) : group_(group) {
    std::lock_guard<std::mutex> lock(runningMutex);
    runningGroups.insert(group_);
  }
  ~RunningGroup() {
    std::lock_guard<std::mutex> lock(runningMutex);
    runningGroups.erase(group_);
  }
  RunningGroup(const RunningGroup&) = delete;
  RunningGroup& operator=(const RunningGroup&) = delete;

 private:
  pid_t group_;
};

double SecondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

void TakeWaitStatus(CommandRecord& record, int wait_status) {
  record.wait_status = wait_status;
  if (WIFEXITED(wait_status)) record.exit_status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) record.signal = WTERMSIG(wait_status);
}

CommandResultKind ResultOf(const Gathered& gathered) {
  switch (gathered.ending) {
    case Ending::TimedOut:
      return CommandResultKind::TimedOut;
    case Ending::Stopped:
      return CommandResultKind::Cancelled;
    case Ending::Exited:
      break;
  }
  const int status = gathered.wait_status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? CommandResultKind::Ok : CommandResultKind::Failed;
}

// The system refuses a new process for a while when the user's process limit
// is reached (a pod's pids limit, ulimit -u); the collector's own commands end
// soon and free their slots, so such a command waits a little instead of failing.
constexpr int kSpawnAttempts = 100;
constexpr std::chrono::milliseconds kSpawnPause{100};

// The same refusal met inside the command: the shell could not start the
// client, or the client could not start its threads. Nothing of the command
// ran to its end, and every collection command may run again, so it is
// started again like a refused start.
bool RefusedAProcessInside(const Gathered& gathered) {
  if (gathered.ending != Ending::Exited || !WIFEXITED(gathered.wait_status) || WEXITSTATUS(gathered.wait_status) == 0) {
    return false;
  }
  for (const std::string_view said : {"Cannot fork", "fork: Resource temporarily unavailable",
                                      "failed to create new OS thread"}) {
    if (gathered.err_tail.find(said) != std::string::npos) return true;
  }
  return false;
}

// The shell that runs a line with pipefail, found once: /bin/sh when it has the
// option, else /bin/bash. Empty when neither has it (or neither could be asked).
const std::string& PipefailShell() {
  static const std::string shell = [] {
    for (const char* candidate : {"/bin/sh", "/bin/bash"}) {
      SpawnRequest probe;
      probe.argv = {candidate, "-o", "pipefail", "-c", "false | true"};
      probe.out = Stream::Discard;
      probe.err = Stream::Discard;  // dash's "Illegal option" is the answer, not news
      auto child = Spawn(probe);
      if (!child) continue;
      const Gathered gathered = Gather(*child, std::nullopt, -1, CaptureLimits{0, 0}, kTerminationGrace);
      // With pipefail the pipeline fails (1); a shell without the option refuses it (2) or ignores it (0).
      if (WIFEXITED(gathered.wait_status) && WEXITSTATUS(gathered.wait_status) == 1) return std::string(candidate);
    }
    return std::string();
  }();
  return shell;
}

// /bin/sh -c line, or the pipefail shell's -o pipefail -c line.
std::vector<std::string> ShellArgv(const std::string& line, bool everyStageCounts) {
  if (everyStageCounts && !PipefailShell().empty()) return {PipefailShell(), "-o", "pipefail", "-c", line};
  return {"/bin/sh", "-c", line};
}

}  // namespace

void KillRunningCommandGroups() {
  std::lock_guard<std::mutex> lock(runningMutex);
  for (const pid_t group : runningGroups) ::kill(-group, SIGKILL);
}

ShellRunner::ShellRunner(int64_t parallel, std::chrono::milliseconds grace, size_t outputCap)
    : slots_(parallel), grace_(grace), outputCap_(outputCap), cancelFd_(::eventfd(0, EFD_CLOEXEC)) {}

ShellRunner::~ShellRunner() {
  if (cancelFd_ >= 0) ::close(cancelFd_);
}

void ShellRunner::Cancel() {
  cancelled_ = true;
  const uint64_t one = 1;
  // Nothing reads the counter back, so the descriptor stays readable from now on.
  if (cancelFd_ >= 0 && ::write(cancelFd_, &one, sizeof one) < 0) return;
}

std::expected<Child, std::string> ShellRunner::SpawnWhenAllowed(const SpawnRequest& request) {
  static const std::string kLimitReached = SystemErrorText(EAGAIN);
  for (int attempt = 1;; ++attempt) {
    auto child = Spawn(request);
    if (child || child.error() != kLimitReached || attempt == kSpawnAttempts || cancelled_) return child;
    PauseUnlessCancelled();
  }
}

void ShellRunner::PauseUnlessCancelled() const {
  pollfd cancel{cancelFd_, POLLIN, 0};
  ::poll(&cancel, 1, static_cast<int>(kSpawnPause.count()));
}

CommandRecord ShellRunner::Run(const ShellLine& line, const RunOptions& options) {
  CommandRecord record;
  record.line = line.Text();
  record.task = options.task;
  record.timeout_seconds = std::max<int64_t>(0, options.timeout_seconds);
  record.started = Now();
  const auto start = Steady::now();
  const auto cancelled = [&] {
    record.result = CommandResultKind::Cancelled;
    record.seconds = SecondsSince(start);
    return record;
  };
  if (cancelled_) return cancelled();

  CommandSlots::Hold slot(slots_);
  // A cancel that came while this call waited for its slot starts nothing either.
  if (cancelled_) return cancelled();

  SpawnRequest request;
  request.argv = ShellArgv(record.line, options.every_stage_counts);
  request.out = Stream::Capture;
  request.err = Stream::Capture;
  request.own_process_group = true;
  request.die_with_parent = true;
  request.environment = options.environment;
  request.on_started = options.on_started;
  record.started = Now();
  const auto spawned = Steady::now();
  // The time limit counts from the first start, whatever the system refused after it.
  Deadline deadline;
  if (record.timeout_seconds > 0) deadline = spawned + std::chrono::seconds(record.timeout_seconds);
  const CaptureLimits limits{options.output_cap > 0 ? options.output_cap : outputCap_, kStderrKept};
  Gathered gathered;
  for (int attempt = 1;; ++attempt) {
    auto child = SpawnWhenAllowed(request);
    if (!child) {
      record.result = CommandResultKind::Failed;
      record.spawn_error = child.error();
      record.seconds = SecondsSince(spawned);
      return record;
    }
    {
      // Listed while the command runs; Gather ends the group before it reaps the shell.
      RunningGroup running(child->pid);
      gathered = Gather(*child, deadline, cancelFd_, limits, grace_);
    }
    if (!RefusedAProcessInside(gathered) || attempt == kSpawnAttempts || cancelled_ ||
        (deadline && Steady::now() >= *deadline)) {
      break;
    }
    PauseUnlessCancelled();
  }

  record.seconds = SecondsSince(spawned);
  record.result = ResultOf(gathered);
  TakeWaitStatus(record, gathered.wait_status);
  record.output = std::move(gathered.out);
  record.output_dropped = gathered.out_dropped;
  record.stderr_tail = std::string(Utf8SafeTail(gathered.err_tail, kStderrKept));
  return record;
}

}  // namespace diagsnap
