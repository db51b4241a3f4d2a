// The status record's outcome from how the run ended and what its commands did.

#include "collector/run_outcome.h"

#include <gtest/gtest.h>

namespace diagsnap {
namespace {

// Checks how OutcomeOf reduces a run's ending and its command records to one outcome. The helper
// builds records that carry nothing but a result, which is all these rows vary. An abnormal ending
// decides the outcome by itself, and the records are what tells Complete from Partial after a
// normal one.
std::vector<CommandRecord> Results(std::initializer_list<CommandResultKind> results) {
  std::vector<CommandRecord> records;
  for (const CommandResultKind result : results) {
    CommandRecord record;
    record.result = result;
    records.push_back(record);
  }
  return records;
}

TEST(RunOutcome, FollowsHowTheRunEndedThenItsCommands) {
  using K = CommandResultKind;
  const RunEnding normal{};
  const RunEnding interrupted{true, true, false};
  const RunEnding unpacked{false, false, false};
  const RunEnding timedOut{false, true, true};
  const RunEnding dropped{false, true, false, true};
  struct Case {
    std::string label;
    RunEnding ending;
    std::vector<CommandRecord> commands;
    RunOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"no command", normal, {}, RunOutcome::Complete},
      {"ok and found nothing", normal, Results({K::Ok, K::NothingFound, K::Ok}), RunOutcome::Complete},
      {"a failure", normal, Results({K::Ok, K::Failed}), RunOutcome::Partial},
      {"a time limit", normal, Results({K::TimedOut, K::Ok}), RunOutcome::Partial},
      {"a skipped command", normal, Results({K::Ok, K::Skipped}), RunOutcome::Partial},
      {"a cancelled command", normal, Results({K::Cancelled}), RunOutcome::Partial},
      {"interrupted", interrupted, Results({K::Ok, K::Skipped}), RunOutcome::Interrupted},
      {"interrupted outranks a packing failure", {true, false, true}, Results({K::Ok}), RunOutcome::Interrupted},
      {"packing failed", unpacked, Results({K::Ok}), RunOutcome::PackingFailed},
      {"packing failure outranks the time limit", {false, false, true}, Results({K::Failed}),
       RunOutcome::PackingFailed},
      {"run time limit", timedOut, Results({K::Ok, K::Skipped}), RunOutcome::RunTimeout},
      {"run time limit with everything done", timedOut, Results({K::Ok}), RunOutcome::RunTimeout},
      {"a file redaction dropped", dropped, Results({K::Ok, K::NothingFound}), RunOutcome::Partial},
      {"a dropped file and a failure", dropped, Results({K::Failed}), RunOutcome::Partial},
      {"the time limit outranks a dropped file", {false, true, true, true}, Results({K::Ok}), RunOutcome::RunTimeout},
      {"a packing failure outranks a dropped file", {false, false, false, true}, Results({K::Ok}),
       RunOutcome::PackingFailed},
      {"an interrupt outranks a dropped file", {true, true, false, true}, Results({K::Ok}), RunOutcome::Interrupted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutcomeName(OutcomeOf(c.ending, c.commands)), OutcomeName(c.outcome)) << c.label;
  }
}

}  // namespace
}  // namespace diagsnap
