/*
 * Drives the packaging progress reporter with a hand-set clock and a list that catches its lines,
 * and checks the container count over nested pods.
 */
#include "wrapper/packaging_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using diagsnap::Instant;
using namespace diagsnap::wrapper;

TEST(PackagingProgress, ALineEveryFiveSecondsAndNoneForAQuickTree) {
  Instant now{};
  std::vector<std::string> lines;
  PackagingProgress progress(5, [&now] { return now; }, [&lines](const std::string& line) { lines.push_back(line); });
  // The third container falls due at 5s; 9s is only four seconds after that line, so the fourth
  // stays silent until 10s prints 5/5.
  const std::pair<std::chrono::seconds, const char*> steps[] = {
      {1s, nullptr}, {4s, nullptr}, {5s, "Packaging: 3/5 containers"}, {9s, nullptr}, {10s, "Packaging: 5/5 containers"},
  };
  std::vector<std::string> expected;
  for (const auto& [at, line] : steps) {
    now = Instant{} + at;
    progress.containerDone();
    if (line != nullptr) expected.push_back(line);
    EXPECT_EQ(lines, expected) << at.count();
  }
}

TEST(PackagingProgress, CountsEveryContainerOfEveryPod) {
  ClusterInfo info;
  info.Namespaces.resize(2);
  info.Namespaces[0].Pods.resize(2);
  info.Namespaces[0].Pods[0].Containers.resize(3);
  info.Namespaces[0].Pods[1].Containers.resize(1);
  // A pod without containers adds nothing: 3 + 1 + 0 = 4.
  info.Namespaces[1].Pods.resize(1);
  EXPECT_EQ(containerCount(info), 4u);
}
