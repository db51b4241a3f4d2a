#include "collector/command_runner.h"

#include <fmt/format.h>

#include "common/process.h"

namespace diagsnap {

bool CommandRecord::started_process() const {
  const bool refused = result == CommandResultKind::Cancelled || result == CommandResultKind::Skipped;
  return !refused || exit_status.has_value() || signal.has_value();
}

std::string CommandRecord::Reason() const {
  switch (result) {
    case CommandResultKind::Ok:
      return "";
    case CommandResultKind::TimedOut:
      return fmt::format("timed out after {} s", timeout_seconds);
    case CommandResultKind::Cancelled:
      return "cancelled";
    case CommandResultKind::Skipped:
      return "skipped";
    case CommandResultKind::Failed:
    case CommandResultKind::NothingFound:
      break;
  }
  if (!refused.empty()) return refused;
  return spawn_error.empty() ? DescribeExit(wait_status) : spawn_error;
}

}  // namespace diagsnap
