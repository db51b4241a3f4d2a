#pragma once
// Lines that report a state while work goes on (progress counters) are kept to
// one per interval, so a large run does not bury the lines that matter. Time is
// read from a steady clock that callers hand in, so tests can move it by hand.

#include <chrono>
#include <functional>
#include <optional>

namespace diagsnap {

// A reading of the steady clock: it never jumps when the wall clock is set.
using Instant = std::chrono::steady_clock::time_point;
using InstantClock = std::function<Instant()>;

inline Instant SteadyNow() { return std::chrono::steady_clock::now(); }

class Throttle {
 public:
  // lastLine: when the interval starts; none lets the first line through at once.
  explicit Throttle(std::chrono::nanoseconds interval, std::optional<Instant> lastLine = std::nullopt)
      : interval_(interval), last_(lastLine) {}

  // Whether a line may be written at now; if so, now starts the next interval.
  bool Take(Instant now);

 private:
  std::chrono::nanoseconds interval_;
  std::optional<Instant> last_;
};

}  // namespace diagsnap
