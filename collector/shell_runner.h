#pragma once
// The runner that starts real processes: each line in a process group of its
// own, read with poll until it ends, its time limit passes or the runner is
// cancelled, and never more at once than the command slots allow.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "collector/command_runner.h"
#include "collector/command_slots.h"
#include "common/process.h"

namespace diagsnap {

// Standard output kept per command; the rest is read and counted so that a
// flood neither blocks the command nor fills the collector's memory.
inline constexpr size_t kOutputCap = size_t{4} << 20;
// Time a command gets to end after SIGTERM before its group gets SIGKILL.
inline constexpr std::chrono::milliseconds kTerminationGrace{2000};

// Sends SIGKILL to the process group of every command any shell runner has
// running now: for a process that must end at once (it cannot write its run
// log) and still must not leave client processes behind.
void KillRunningCommandGroups();

class ShellRunner : public CommandRunner {
 public:
  explicit ShellRunner(int64_t parallel, std::chrono::milliseconds grace = kTerminationGrace,
                       size_t outputCap = kOutputCap);
  ~ShellRunner() override;
  ShellRunner(const ShellRunner&) = delete;
  ShellRunner& operator=(const ShellRunner&) = delete;

  CommandRecord Run(const ShellLine& line, const RunOptions& options) override;
  void Cancel() override;

 private:
  std::expected<Child, std::string> SpawnWhenAllowed(const SpawnRequest& request);
  // A short wait before a start is tried again; a cancel ends it at once.
  void PauseUnlessCancelled() const;

  CommandSlots slots_;
  std::chrono::milliseconds grace_;
  size_t outputCap_;
  std::atomic<bool> cancelled_{false};
  // Becomes readable, and stays so, on Cancel: every running command's poll wakes on it.
  int cancelFd_ = -1;
};

}  // namespace diagsnap
