#pragma once
// The collector's record of a run (diagsnap-status.json at the top of the
// collected archive) and what the wrapper itself left out, repeated in the
// wrapper's log once the package is made, so that the person who ran it sees
// at once what the package lacks.

#include <optional>
#include <string>
#include <vector>

#include "wrapper/model.h"
#include "wrapper/wrap_report.h"

namespace diagsnap::wrapper {

// The collector's record as the wrapper reads it, once.
struct CollectorRecord {
  std::string path;
  bool present = false;                 // something is at path
  bool readable = false;                // a JSON object of a sensible size
  std::optional<std::string> outcome;   // its "outcome", when a text
  std::vector<std::string> countLines;  // "Collected ..." and "Collector commands: ..."
  CommandResults resultsByFile;         // of the command entries that name their file
};

CollectorRecord readCollectorRecord(const std::string& path);

// The summary lines: the record's counts (or one line saying it cannot be
// read), the outcome ("damaged" with the collector's own when the collected
// archive was damaged; no line when neither says anything) and the parts the
// wrapper skipped.
std::vector<std::string> statusSummaryLines(const CollectorRecord& record, const WrapReport& report);

}  // namespace diagsnap::wrapper
