#include "collector/command_runner.h"

#include <fmt/format.h>

#include "common/process.h"

namespace diagsnap {

std::string CommandRecord::Reason() const {
  switch (outcome) {
    case CommandOutcome::Ok:
      return "";
    case CommandOutcome::TimedOut:
      return fmt::format("timed out after {} s", timeout_seconds);
    case CommandOutcome::Cancelled:
      return "cancelled";
    case CommandOutcome::Failed:
      break;
  }
  return spawn_error.empty() ? DescribeExit(wait_status) : spawn_error;
}

}  // namespace diagsnap
