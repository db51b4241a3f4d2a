#pragma once
// The collector's record of a run (diagsnap-status.json at the top of the
// collected archive), repeated in the wrapper's log after the package is made,
// so that the person who ran it sees at once what the package lacks.

#include <string>
#include <vector>

namespace diagsnap::wrapper {

// The summary lines of the record at path: none when there is no record, one
// saying so when it cannot be read.
std::vector<std::string> statusSummaryLines(const std::string& path);

}  // namespace diagsnap::wrapper
