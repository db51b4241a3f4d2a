#include "wrapper/interrupts.h"

#include <signal.h>

#include <atomic>

namespace diagsnap::wrapper {
namespace {

volatile sig_atomic_t firstSignal = 0;
std::atomic<pid_t> runningChild{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

void onInterrupt(int signal) {
  if (firstSignal == 0) firstSignal = signal;
  const pid_t child = runningChild.load();
  if (child > 0) ::kill(child, signal);
}

}  // namespace

void forwardInterrupts() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = SA_RESTART;  // the waits in RunProcess go on after a forwarded signal
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int receivedInterrupt() { return firstSignal; }

Outcome<> stopIfInterrupted() {
  const int signal = receivedInterrupt();
  if (signal == 0) return {};
  return failWith(std::string("Interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                      ", no package was written",
                  interruptStatus(signal));
}

std::expected<ProcessResult, std::string> runForwardingInterrupts(SpawnRequest request) {
  request.own_process_group = true;
  request.on_started = [](int pid) {
    // Held back while the pid is made known, so a signal is passed on once: by
    // the handler, or here when it came before the pid was known.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &interrupts, &previous);
    runningChild.store(pid);
    if (const int signal = firstSignal; signal != 0) ::kill(pid, signal);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  };
  auto run = RunProcess(request);
  runningChild.store(0);
  return run;
}

}  // namespace diagsnap::wrapper
