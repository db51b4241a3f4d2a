#include "collector/running_commands.h"

#include <algorithm>

namespace diagsnap {

RunningCommands::Entry::~Entry() {
  if (owner_ == nullptr) return;
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  owner_->commands_.erase(id_);
}

void RunningCommands::Entry::Started() const {
  if (owner_ == nullptr) return;
  const Instant now = owner_->clock_();
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  if (auto found = owner_->commands_.find(id_); found != owner_->commands_.end()) found->second.since = now;
}

RunningCommands::Entry RunningCommands::Enter(std::string label) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t id = next_++;
  commands_.emplace(id, Command{std::move(label), std::nullopt});
  return Entry(this, id);
}

std::vector<RunningCommand> RunningCommands::Longest(size_t most) const {
  std::vector<RunningCommand> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, command] : commands_) {
      if (command.since) running.push_back({command.label, *command.since});
    }
  }
  // Entry order breaks ties, so the same state always gives the same line.
  std::stable_sort(running.begin(), running.end(),
                   [](const RunningCommand& a, const RunningCommand& b) { return a.since < b.since; });
  if (running.size() > most) running.resize(most);
  return running;
}

}  // namespace diagsnap
