/*
 * Sums the containers in the model and reports progress against a total, with clock and output
 * supplied by the caller.
 */
#include "wrapper/packaging_progress.h"

#include <fmt/format.h>

namespace diagsnap::wrapper {

size_t containerCount(const ClusterInfo& clusterInfo) {
  size_t count = 0;
  for (const auto& ns : clusterInfo.Namespaces) {
    for (const auto& pod : ns.Pods) count += pod.Containers.size();
  }
  return count;
}

// throttle_ starts from the member clock_, as the parameter is moved from; clock_ must stay
// declared before it.
PackagingProgress::PackagingProgress(size_t total, InstantClock clock, Say say, std::chrono::nanoseconds interval)
    : total_(total), clock_(std::move(clock)), say_(std::move(say)), throttle_(interval, clock_()) {}

void PackagingProgress::containerDone() {
  ++done_;
  if (throttle_.Take(clock_())) say_(fmt::format("Packaging: {}/{} containers", done_, total_));
}

}  // namespace diagsnap::wrapper
