#pragma once
// The counters a person follows during a long run: pods, containers and
// namespaces done out of those known so far, and the time since the run began.
// Totals grow as listings return (a namespace's pods once it is listed, a pod's
// containers once they are listed). A line follows each pod and each namespace
// that is done, at most one per interval; one held back is written by Flush once
// the interval has passed, and the last line is written whatever the interval
// says. The lines are for the console only: the run log holds results.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/throttle.h"

namespace diagsnap {

enum class ProgressUnit { Namespace, Pod, Container };

struct Fraction {
  int64_t done = 0;
  int64_t total = 0;
};

struct ProgressCounts {
  Fraction pods;
  Fraction containers;
  Fraction namespaces;
};

inline constexpr std::chrono::seconds kProgressInterval{5};

// "0s", "45s", "2m10s", "1h2m3s": whole seconds, the fraction dropped.
std::string ElapsedText(std::chrono::nanoseconds elapsed);

// "Progress: 3/10 pods, 5/20 containers, 1/2 namespaces; 2m10s"
std::string ProgressLine(const ProgressCounts& counts, std::chrono::nanoseconds elapsed);

class RunProgress {
 public:
  using Say = std::function<void(const std::string& line)>;

  // The run's time is counted from now on clock.
  RunProgress(InstantClock clock, Say say, std::chrono::nanoseconds interval = kProgressInterval);

  // count more of unit are known to exist.
  void Known(ProgressUnit unit, int64_t count);
  // One of unit is done; after a pod or a namespace a line, when the interval allows.
  void Done(ProgressUnit unit);
  // The line held back by the interval, once the interval allows it.
  void Flush();
  // The run was stopped: what ends from now on was cut short and is not counted
  // as done, so the last line shows what was done before the stop.
  void Stop();
  // The last line, whatever the interval says; nothing is written after it.
  void Finish();

  ProgressCounts Counts() const;
  std::chrono::nanoseconds Elapsed() const;

 private:
  // Writes the line when forced or when the interval allows; the lock is held.
  void Report(bool force);

  InstantClock clock_;
  Say say_;
  const Instant start_;
  mutable std::mutex mutex_;
  ProgressCounts counts_;
  Throttle throttle_;
  bool pending_ = false;  // a change no line has shown yet
  bool stopped_ = false;
  bool finished_ = false;
};

}  // namespace diagsnap
