#include "collector/heartbeat.h"

#include "collector/progress.h"
#include "common/text.h"

namespace diagsnap {

std::string StillRunningLine(const std::vector<RunningCommand>& longestFirst, Instant now) {
  if (longestFirst.empty()) return {};
  std::vector<std::string> labels;
  for (const RunningCommand& command : longestFirst) labels.push_back(command.label);
  return "Still running (" + ElapsedText(now - longestFirst.front().since) + "): " + Joined(labels, "; ");
}

void Heartbeat::Check() const {
  const Instant now = sources_.clock();
  if (now - sources_.lastConsoleLine() < silence_) return;
  const std::string line = StillRunningLine(sources_.longestRunning(kHeartbeatNames), now);
  if (!line.empty()) sources_.say(line);
}

}  // namespace diagsnap
