#pragma once
// What the log bounds left behind in a run: the console line that sums up the
// logs cut to --max-log-size. The cut itself is ContainerMonitorOperator::CapLog
// (log_bounds.cpp), run on each log as it lands.

#include <optional>
#include <string>
#include <vector>

#include "collector/command_runner.h"
#include "collector/log_window.h"

namespace diagsnap {

// "Cut 3 logs to their newest 1 MiB, saving 2146435072 bytes", counted from the
// commands' truncated_bytes; none when no log was cut.
std::optional<std::string> LogCutSummary(const std::vector<CommandRecord>& commands, const LogWindow& window);

}  // namespace diagsnap
