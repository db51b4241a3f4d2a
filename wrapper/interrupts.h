#pragma once
// SIGINT, SIGTERM, SIGHUP and SIGQUIT during a run: the wrapper's children (the
// collector, tar) run in process groups of their own, so a terminal's Ctrl-C
// reaches the wrapper alone; the wrapper passes each such signal on to the
// running child's group and remembers the first, so that the run ends with 128 +
// that signal instead of packaging half a collection. A hang-up (the terminal
// or the SSH session is gone) is one of them: the collector still packs what it
// has, and the wrapper waits for it instead of dying first.

#include <signal.h>

#include <expected>
#include <string>

#include "common/process.h"
#include "wrapper/failure.h"

namespace diagsnap::wrapper {

// The signals passed on, in the collector's own order of meaning.
inline constexpr int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs the handlers; called once by the command layer before anything runs.
void forwardInterrupts();

// The first forwarded signal received since forwardInterrupts, or 0.
int receivedInterrupt();

// 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP, 131 for SIGQUIT: the status a
// shell gives a process ended by it.
inline int interruptStatus(int signal) { return 128 + signal; }

// Ends the run between two steps once an interrupt came: no package is made.
Outcome<> stopIfInterrupted();

// RunProcess with the child in its own process group, receiving every
// interrupt the wrapper gets while it runs.
std::expected<ProcessResult, std::string> runForwardingInterrupts(SpawnRequest request);

}  // namespace diagsnap::wrapper
