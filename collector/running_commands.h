#pragma once
// The client commands running now, so that a quiet console can say what the run
// is waiting for. A command is entered when it is asked for and listed once its
// process has started: time spent waiting for a command slot is not running time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/throttle.h"

namespace diagsnap {

struct RunningCommand {
  std::string label;  // "snapshot of ns1/multi/main"
  Instant since;      // when its process started
};

class RunningCommands {
 public:
  explicit RunningCommands(InstantClock clock = SteadyNow) : clock_(std::move(clock)) {}

  // One command from its call until the call returns; leaving the scope removes it.
  class Entry {
   public:
    Entry(Entry&& other) noexcept : owner_(other.owner_), id_(other.id_) { other.owner_ = nullptr; }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    Entry& operator=(Entry&&) = delete;
    ~Entry();
    // Its process has started; from any thread.
    void Started() const;

   private:
    friend class RunningCommands;
    Entry(RunningCommands* owner, uint64_t id) : owner_(owner), id_(id) {}
    RunningCommands* owner_;
    uint64_t id_;
  };

  Entry Enter(std::string label);
  // At most `most` started commands, the longest running first.
  std::vector<RunningCommand> Longest(size_t most) const;

 private:
  struct Command {
    std::string label;
    std::optional<Instant> since;
  };

  InstantClock clock_;
  mutable std::mutex mutex_;
  uint64_t next_ = 0;
  std::map<uint64_t, Command> commands_;  // by entry order
};

}  // namespace diagsnap
