#pragma once
// The status record's outcome of a run that made a work directory, from how the
// run ended and what its commands did.

#include <vector>

#include "collector/command_runner.h"
#include "common/run_status.h"

namespace diagsnap {

// How the run ended, as the stop watch and packing tell it.
struct RunEnding {
  bool interrupted = false;  // a signal stopped it
  bool packed = true;        // the archive was made (or is still to be made)
  bool timedOut = false;     // the run time limit stopped it
  bool droppedFiles = false; // --redact left out a file it could not redact
};

// An interrupt outranks a packing failure, which outranks the run time limit.
// A run that ended normally is complete only when every command succeeded or
// found nothing and redaction left no file out; a command that failed, timed
// out, or was cancelled or skipped, or a file dropped, makes it partial.
RunOutcome OutcomeOf(const RunEnding& ending, const std::vector<CommandRecord>& commands);

}  // namespace diagsnap
