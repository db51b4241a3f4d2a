/*
 * Maps the two result enums to the fixed words of the status record. The switches have no default,
 * so a compiler's switch warning can point out an enumerator without a word; the final returns
 * serve values outside the enums.
 */
#include "common/run_status.h"

namespace diagsnap {

std::string_view ResultName(CommandResultKind kind) {
  switch (kind) {
    case CommandResultKind::Ok: return "ok";
    case CommandResultKind::Failed: return "failed";
    case CommandResultKind::TimedOut: return "timed-out";
    case CommandResultKind::Cancelled: return "cancelled";
    case CommandResultKind::NothingFound: return "nothing-found";
  }
  return "failed";
}

std::string_view OutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Complete: return "complete";
    case RunOutcome::RunTimeout: return "run-timeout";
    case RunOutcome::Interrupted: return "interrupted";
    case RunOutcome::PackingFailed: return "packing-failed";
  }
  return "complete";
}

}  // namespace diagsnap
