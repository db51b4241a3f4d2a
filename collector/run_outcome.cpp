#include "collector/run_outcome.h"

#include <algorithm>

namespace diagsnap {
namespace {

bool Collected(const CommandRecord& record) {
  return record.ok() || record.result == CommandResultKind::NothingFound;
}

}  // namespace

RunOutcome OutcomeOf(const RunEnding& ending, const std::vector<CommandRecord>& commands) {
  if (ending.interrupted) return RunOutcome::Interrupted;
  if (!ending.packed) return RunOutcome::PackingFailed;
  if (ending.timedOut) return RunOutcome::RunTimeout;
  if (ending.droppedFiles) return RunOutcome::Partial;
  return std::all_of(commands.begin(), commands.end(), Collected) ? RunOutcome::Complete : RunOutcome::Partial;
}

}  // namespace diagsnap
