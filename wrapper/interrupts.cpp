#include "wrapper/interrupts.h"

#include <string.h>

#include <atomic>

namespace diagsnap::wrapper {
namespace {

volatile sig_atomic_t firstSignal = 0;
std::atomic<pid_t> runningChild{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

sigset_t forwardedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kForwardedSignals) sigaddset(&set, signal);
  return set;
}

// The child leads its group: whatever it started there (a script's collector)
// gets the signal too.
void onInterrupt(int signal) {
  if (firstSignal == 0) firstSignal = signal;
  const pid_t child = runningChild.load();
  if (child > 0) ::kill(-child, signal);
}

}  // namespace

void forwardInterrupts() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = SA_RESTART;  // the waits in RunProcess go on after a forwarded signal
  action.sa_mask = forwardedSet();
  for (const int signal : kForwardedSignals) ::sigaction(signal, &action, nullptr);
}

int receivedInterrupt() { return firstSignal; }

Outcome<> stopIfInterrupted() {
  const int signal = receivedInterrupt();
  if (signal == 0) return {};
  const char* name = ::sigabbrev_np(signal);
  return failWith(std::string("Interrupted by SIG") + (name != nullptr ? name : "?") + ", no package was written",
                  interruptStatus(signal));
}

std::expected<ProcessResult, std::string> runForwardingInterrupts(SpawnRequest request) {
  request.own_process_group = true;
  request.on_started = [](int pid) {
    // Held back while the pid is made known, so a signal is passed on once: by
    // the handler, or here when it came before the pid was known.
    const sigset_t forwarded = forwardedSet();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &forwarded, &previous);
    runningChild.store(pid);
    if (const int signal = firstSignal; signal != 0) ::kill(-pid, signal);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  };
  auto run = RunProcess(request);
  runningChild.store(0);
  return run;
}

}  // namespace diagsnap::wrapper
