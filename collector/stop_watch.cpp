/*
 * Turns SIGINT, SIGTERM and the run's time limit into hook calls made on one watcher thread, not
 * in signal handlers. PrepareProcessSignals must run before other threads start: they inherit its
 * mask, which leaves the signals pending for the watcher to take. The first signal or the limit
 * stops collection, and a second signal stops everything. Reason and ExitStatus report the cause
 * afterwards.
 */
#include "collector/stop_watch.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include <fmt/format.h>

namespace diagsnap {
namespace {

using Steady = std::chrono::steady_clock;

// Sent by the run to its own watcher thread to end it.
constexpr int kWakeSignal = SIGUSR1;

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, kWakeSignal);
  return set;
}

const char* SignalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

// A deadline already past gives zero, which makes sigtimedwait return at once. With 2.5 s left the
// result is 2 s and 500000000 ns.
timespec Until(Steady::time_point deadline) {
  const auto left = std::max(Steady::duration::zero(), deadline - Steady::now());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace

void PrepareProcessSignals() {
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a closed pipe then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

StopWatch::StopWatch(int64_t runTimeoutSeconds, Hooks hooks)
    : runTimeoutSeconds_(runTimeoutSeconds), hooks_(std::move(hooks)) {
  // Started in the body, after the limit and hooks that Watch reads are set.
  thread_ = std::thread([this] { Watch(); });
}

StopWatch::~StopWatch() {
  // Must precede the signal: Watch would otherwise consume the wake, see no ending and wait again,
  // and join would hang.
  ending_ = true;
  pthread_kill(thread_.native_handle(), kWakeSignal);
  thread_.join();
}

void StopWatch::Watch() {
  const sigset_t set = WatchedSignals();
  std::optional<Steady::time_point> deadline;
  if (runTimeoutSeconds_ > 0) deadline = Steady::now() + std::chrono::seconds(runTimeoutSeconds_);
  for (;;) {
    int sig = -1;
    // Once the limit has passed, the wait has no timeout, so the limit is reported once and
    // signals are still heard.
    if (deadline && !timedOut_) {
      const timespec wait = Until(*deadline);
      sig = sigtimedwait(&set, nullptr, &wait);
      // Other failures, such as EINTR, just loop and wait for the time still left.
      if (sig < 0 && errno == EAGAIN) OnTimeLimit();
    } else {
      sig = sigwaitinfo(&set, nullptr);
    }
    if (sig == kWakeSignal && ending_) return;
    if (sig == SIGINT || sig == SIGTERM) OnSignal(sig);
  }
}

void StopWatch::OnSignal(int sig) {
  // A signal after the time limit is still the first one, so stopCollection may be called twice.
  if (firstSignal_ == 0) {
    firstSignal_ = sig;
    hooks_.say(fmt::format("Received {}: stopping, packing what was collected (a second signal aborts)",
                           SignalName(sig)));
    hooks_.stopCollection();
    return;
  }
  // Third and later signals do nothing.
  if (aborted_) return;
  aborted_ = true;
  hooks_.say(fmt::format("Received {} again: aborting, no archive is written, the work directory is kept",
                         SignalName(sig)));
  hooks_.stopEverything();
}

void StopWatch::OnTimeLimit() {
  timedOut_ = true;
  hooks_.say(fmt::format("Run time limit of {} s reached: stopping, packing what was collected", runTimeoutSeconds_));
  hooks_.stopCollection();
}

std::string StopWatch::Reason() const {
  // A signal takes precedence over the time limit when both occurred, here and in ExitStatus.
  if (FirstSignal() != 0) return fmt::format("Collection stopped: interrupted by {}", SignalName(FirstSignal()));
  if (TimedOut()) return fmt::format("Collection stopped: run time limit of {} s reached", runTimeoutSeconds_);
  return "";
}

int StopWatch::ExitStatus() const {
  // SIGTERM, number 15, gives kExitSignalBase + 15.
  if (FirstSignal() != 0) return kExitSignalBase + FirstSignal();
  return TimedOut() ? kExitRunTimedOut : 0;
}

}  // namespace diagsnap
