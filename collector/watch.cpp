// What a person sees while a long run goes on: counter lines held back by
// their interval are written once it has passed, and a quiet console gets a
// line naming what is still running: client commands, local ones (packing) and
// the redaction. On a terminal too these are plain lines, one after another:
// a line redrawn in place would be lost to a person who scrolls back, and to a
// terminal recorder.

#include <fmt/format.h>

#include "collector/heartbeat.h"
#include "collector/operator.h"

namespace diagsnap {
namespace {

constexpr std::chrono::seconds kWatchPeriod{1};

}  // namespace

std::unique_ptr<Ticker> ContainerMonitorOperator::StartWatch() {
  const Heartbeat heartbeat({
      SteadyNow,
      [this] { return Logs.LastConsoleLine(); },
      [this](size_t most) { return Client.Running().Longest(most); },
      [this](const std::string& line) { Log("INFO", line, false); },
  });
  auto ticker = Ticker::Start(kWatchPeriod, [this, heartbeat] {
    Progress.Flush();
    heartbeat.Check();
  });
  if (!ticker) {
    Log("INFO", fmt::format("No heartbeat during this run: {}", ticker.error()), false);
    return nullptr;
  }
  return std::move(*ticker);
}

}  // namespace diagsnap
