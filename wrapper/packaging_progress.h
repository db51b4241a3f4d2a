#pragma once
// The counter the wrapper writes while it renders the containers of a large
// tree: "Packaging: <n>/<total> containers", at most one line per interval. The
// first comes an interval after rendering began, so a small tree, done in
// moments, adds no line at all.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "common/throttle.h"
#include "wrapper/model.h"

namespace diagsnap::wrapper {

inline constexpr std::chrono::seconds kPackagingInterval{5};

// Containers the package will have a sub-package for.
size_t containerCount(const ClusterInfo& clusterInfo);

class PackagingProgress {
 public:
  using Say = std::function<void(const std::string& line)>;
  PackagingProgress(size_t total, InstantClock clock, Say say, std::chrono::nanoseconds interval = kPackagingInterval);

  // One more container rendered.
  void containerDone();

 private:
  size_t total_;
  size_t done_ = 0;
  InstantClock clock_;
  Say say_;
  Throttle throttle_;
};

}  // namespace diagsnap::wrapper
