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

// A structural check, not a benchmark: every namespace's pod listing is held
// until all six have run at once, so the traversal passes only if it starts the
// namespaces together, however loaded the machine is. A traversal that ran them
// one after another would see each listing time out alone.
TEST_F(ConcurrencyTest, RunsEachLevelAtOnce) {
  std::string list;
  std::string fixture = Namespaces(6, 2, &list);
  fixture.pop_back();
  fixture += R"(, "rendezvous": [{"words": ["get", "pods"], "seconds": 20, "count": 6}]})";
  Settings settings;
  settings.Parallel = 64;
  auto op = Operator(list, settings);
  const TraversalResult run = RunCluster(*op, fixture);

  // Per namespace: pod listing, per pod container listing and two dumps, kind listing.
  ASSERT_EQ(run.calls.size(), 6u * (1 + 2 * 3 + 1) + 2);
  EXPECT_GE(run.MostConcurrent(), 6);
  EXPECT_EQ(Tree(run.workDir).size(), 3u + 6 * (2 + 2 * 3));
}

}  // namespace
}  // namespace diagsnap::testing
