#pragma once
// A run that waits for a slow command writes nothing for minutes, which cannot
// be told from a hang. Whenever the console has been quiet for a while, the
// heartbeat writes one line naming what is still running, the longest first.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "collector/running_commands.h"
#include "common/throttle.h"

namespace diagsnap {

inline constexpr std::chrono::seconds kHeartbeatSilence{30};
inline constexpr size_t kHeartbeatNames = 3;

// "Still running (2m10s): snapshot of ns1/multi/main; logs of ns1/worker/worker":
// the time is how long the first (the longest running) has run. Empty when
// nothing runs.
std::string StillRunningLine(const std::vector<RunningCommand>& longestFirst, Instant now);

class Heartbeat {
 public:
  struct Sources {
    InstantClock clock;
    std::function<Instant()> lastConsoleLine;
    std::function<std::vector<RunningCommand>(size_t most)> longestRunning;
    std::function<void(const std::string& line)> say;
  };

  explicit Heartbeat(Sources sources, std::chrono::nanoseconds silence = kHeartbeatSilence)
      : sources_(std::move(sources)), silence_(silence) {}

  // One look: a line when the console has been quiet for the silence and a
  // command is running. The line is a console line itself, so the next one
  // follows a full silence later.
  void Check() const;

 private:
  Sources sources_;
  std::chrono::nanoseconds silence_;
};

}  // namespace diagsnap
