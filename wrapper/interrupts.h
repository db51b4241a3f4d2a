#pragma once
// SIGINT and SIGTERM during a run: the wrapper's children (the collector, tar)
// run in process groups of their own, so a terminal's Ctrl-C reaches the
// wrapper alone; the wrapper passes each signal on to the running child exactly
// once and remembers it, so that the run ends with 128 + the signal instead of
// packaging half a collection.

#include <expected>
#include <string>

#include "common/process.h"
#include "wrapper/failure.h"

namespace diagsnap::wrapper {

// Installs the handlers; called once by the command layer before anything runs.
void forwardInterrupts();

// The first SIGINT/SIGTERM received since forwardInterrupts, or 0.
int receivedInterrupt();

// 130 for SIGINT, 143 for SIGTERM: the status a shell gives a process ended by it.
inline int interruptStatus(int signal) { return 128 + signal; }

// Ends the run between two steps once an interrupt came: no package is made.
Outcome<> stopIfInterrupted();

// RunProcess with the child in its own process group, receiving every
// interrupt the wrapper gets while it runs.
std::expected<ProcessResult, std::string> runForwardingInterrupts(SpawnRequest request);

}  // namespace diagsnap::wrapper
