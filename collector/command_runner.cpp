/*
 * Works out, from a finished record, whether a process ran and why it did not succeed.
 */
#include "collector/command_runner.h"

#include <fmt/format.h>

#include "common/process.h"

namespace diagsnap {

bool CommandRecord::started_process() const {
  // A cancelled command counts as started only if an exit status or signal shows that its shell
  // ran.
  return result != CommandResultKind::Cancelled || exit_status.has_value() || signal.has_value();
}

std::string CommandRecord::Reason() const {
  switch (result) {
    case CommandResultKind::Ok:
      return "";
    case CommandResultKind::TimedOut:
      return fmt::format("timed out after {} s", timeout_seconds);
    case CommandResultKind::Cancelled:
      return "cancelled";
    case CommandResultKind::Failed:
    case CommandResultKind::NothingFound:
      break;
  }
  return spawn_error.empty() ? DescribeExit(wait_status) : spawn_error;
}

}  // namespace diagsnap
