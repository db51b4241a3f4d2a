// How the traversal's tasks run side by side: all tasks of a level at once.
// (The limit on client processes is checked through the program's -p option in
// tests/integration/test_traversal.py.)

#include <gtest/gtest.h>

#include "tests/unit/collector/fake_client_harness.h"

namespace diagsnap::testing {
namespace {

// <namespaces> namespaces of <pods> pods each; pods without containers and no
// kinds keep the number of client calls down to what shows the structure.
std::string Namespaces(int namespaces, int pods, std::string* list) {
  std::string fixture = R"({"namespaces": {)";
  for (int n = 0; n < namespaces; ++n) {
    const std::string ns = "ns" + std::to_string(n);
    *list += (n ? "," : "") + ns;
    fixture += (n ? ", " : "") + ("\"" + ns + "\": {\"pods\": {");
    for (int p = 0; p < pods; ++p) fixture += (p ? ", " : "") + ("\"pod-" + std::to_string(p) + "\": {}");
    fixture += "}}";
  }
  return fixture + "}}";
}

class ConcurrencyTest : public FakeClientTest {};

// A structural check, not a benchmark: with every call sleeping, one pass of the
// traversal costs about its longest chain of calls (7 s here), far below their
// sum (50 s). The bound leaves room for a loaded machine; the count of calls
// seen running together is the check that does not depend on the clock.
TEST_F(ConcurrencyTest, RunsEachLevelAtOnce) {
  constexpr double kSleep = 1.0;
  std::string list;
  const std::string fixture = Namespaces(6, 2, &list);
  ::setenv("FAKE_KUBECTL_SLEEP", "1", 1);
  Settings settings;
  settings.Parallel = 64;
  auto op = Operator(list, settings);
  const TraversalResult run = RunCluster(*op, fixture);

  // Per namespace: pod listing, per pod container listing and two dumps, kind listing.
  ASSERT_EQ(run.calls.size(), 6u * (1 + 2 * 3 + 1) + 2);
  const double serial = kSleep * static_cast<double>(run.calls.size());
  EXPECT_LT(run.seconds, 0.6 * serial) << "took " << run.seconds << " s for " << run.calls.size() << " calls";
  EXPECT_GE(run.MostConcurrent(), 6);
  EXPECT_EQ(Tree(run.workDir).size(), 3u + 6 * (2 + 2 * 3));
}

}  // namespace
}  // namespace diagsnap::testing
