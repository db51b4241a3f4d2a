#pragma once
// The few lines that end a run's console output when something was not
// collected: the commands that went wrong, grouped by cause, each group with its
// count and a few examples, then the commands that were skipped. The status
// record holds every one of them; the digest is what a person reads first.

#include <string>
#include <vector>

#include "collector/command_runner.h"

namespace diagsnap {

// The most examples a digest line names.
inline constexpr size_t kDigestExamples = 3;

// A command named briefly by its verb and what it was about: "get nodes",
// "get ns1/configmaps", "describe ns1/pod/pod-a", "logs ns1/pod-a/app",
// "exec ns1/pod-a/app", "cluster-info dump". A kind is named without its API
// group. A record without words is named by its line.
std::string BriefName(const CommandRecord& record);

// At most one line per cause (failure_cause.h, in that order) for the commands
// that failed or timed out, then one for those skipped:
//   "12 commands Forbidden: get clusterroles, get nodes, get storageclasses, ..."
//   "1 command timed out: logs ns1/pod-a/app"
//   "3 commands failed otherwise: exec ns1/pod-a/debug, exec ns1/pod-b/debug"
//   "26 commands skipped: api-resources, cluster-info dump, get ns1/pods, ..."
// Examples are the first distinct names in byte order; ", ..." says there are
// more. Nothing when every command succeeded, found nothing or was cancelled.
std::vector<std::string> CommandDigest(const std::vector<CommandRecord>& records);

}  // namespace diagsnap
