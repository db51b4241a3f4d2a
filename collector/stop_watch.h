#pragma once
// Why a run stops early, and the one thread that notices: SIGINT and SIGTERM are
// blocked in every thread and taken by sigwait in this one, which also keeps the
// run's time limit. The first signal (or the time limit) cancels the collection
// so that what exists gets packed; a second signal cancels everything, packing
// included.

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "common/run_status.h"

namespace diagsnap {

// Blocks SIGINT, SIGTERM and the watcher's wake-up signal in the calling thread
// and ignores SIGPIPE, so a closed standard output never ends the run. Call it
// before any other thread starts: threads inherit the mask.
void PrepareProcessSignals();

class StopWatch {
 public:
  struct Hooks {
    std::function<void()> stopCollection;   // first signal or time limit
    std::function<void()> stopEverything;   // second signal
    std::function<void(const std::string&)> say;  // one console line
  };

  // runTimeoutSeconds: 0 for no limit; counted from now.
  StopWatch(int64_t runTimeoutSeconds, Hooks hooks);
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

  int FirstSignal() const { return firstSignal_; }  // 0: none
  bool TimedOut() const { return timedOut_; }
  bool Aborted() const { return aborted_; }
  bool Stopped() const { return FirstSignal() != 0 || TimedOut(); }
  // For the run log: why the collection stopped early; empty when it did not.
  std::string Reason() const;
  // 128 + the first signal, else 4 after the time limit, else 0.
  int ExitStatus() const;

 private:
  void Watch();
  void OnSignal(int sig);
  void OnTimeLimit();

  int64_t runTimeoutSeconds_;
  Hooks hooks_;
  std::atomic<int> firstSignal_{0};
  std::atomic<bool> timedOut_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace diagsnap
