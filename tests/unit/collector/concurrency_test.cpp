// How the traversal's tasks run side by side: all tasks of a level at once.
// (The limit on client processes is checked through the program's -p option in
// tests/integration/test_traversal.py.)

#include <gtest/gtest.h>

#include <set>
#include <system_error>
#include <thread>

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

namespace diagsnap::testing {
namespace {

// One namespace of pods × containers, every container with its snapshot tool.
std::string LargeNamespace(int pods, int containers) {
  std::string fixture = R"({"namespaces": {"big": {"pods": {)";
  for (int p = 0; p < pods; ++p) {
    fixture += (p ? ", " : "") + ("\"pod-" + std::to_string(p) + "\": {\"containers\": {");
    for (int c = 0; c < containers; ++c) fixture += (c ? ", " : "") + ("\"c" + std::to_string(c) + "\": {\"tool\": \"ok\"}");
    fixture += "}}";
  }
  return fixture + "}}}}";
}

std::set<std::string> ExpectedFiles(int pods, int containers) {
  std::set<std::string> files = {"big/", "big/objs/", "objs/", "cluster-info", "diagsnap.log"};
  for (int p = 0; p < pods; ++p) {
    const std::string pod = "big/pod-" + std::to_string(p) + "/";
    files.insert({pod, pod + "pod-" + std::to_string(p) + ".yaml", pod + "pod-" + std::to_string(p) + ".describe"});
    for (int c = 0; c < containers; ++c) {
      const std::string dir = pod + "c" + std::to_string(c) + "/";
      files.insert({dir, dir + "c" + std::to_string(c) + ".log", dir + "diagsnap.tar.gz"});
    }
  }
  return files;
}

class PoolTest : public FakeClientTest {};

// Two workers carry a tree of 300 pods of 3 containers: the tasks that wait for
// others hold no worker, so nothing deadlocks and every file is there.
TEST_F(PoolTest, TwoWorkersCollectALargeTreeCompletely) {
  Settings settings;
  settings.Parallel = 2;
  auto op = Operator("big", settings);
  const TraversalResult run = RunCluster(*op, LargeNamespace(300, 3));
  EXPECT_EQ(run.Unexpected(), "");
  EXPECT_EQ(Tree(run.workDir), ExpectedFiles(300, 3));
  EXPECT_LE(run.MostConcurrent(), 2);
  EXPECT_EQ(op->Counts.containers, 900);
  EXPECT_TRUE(run.HasEntry("INFO", "- Collecting namespace: big is done"));
}

// Worker threads the system refuses: one ERROR line, one failed entry in the
// status record, and the collection is still whole.
TEST_F(PoolTest, WorkersThatCannotStartAreReportedAndNothingIsLost) {
  Settings settings;
  settings.Parallel = 4;
  auto op = Operator("big", settings);
  op->WorkerStarter = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  const TraversalResult run = RunCluster(*op, LargeNamespace(3, 2));
  EXPECT_EQ(Tree(run.workDir), ExpectedFiles(3, 2));
  EXPECT_TRUE(run.HasEntry("ERROR",
                           "Only 0 of 4 worker threads could be started: resource temporarily unavailable; the "
                           "collection goes on with the main thread"));
  const StatusRecord record = op->BuildStatusRecord(RunOutcome::Complete, 0);
  const auto failed = std::find_if(record.commands.begin(), record.commands.end(),
                                   [](const CommandRecord& c) { return c.line == "start worker thread"; });
  ASSERT_NE(failed, record.commands.end());
  EXPECT_EQ(failed->result, CommandResultKind::Failed);
  EXPECT_EQ(failed->task, "cluster");
  EXPECT_EQ(failed->ErrorText(), "resource temporarily unavailable");
}

}  // namespace
}  // namespace diagsnap::testing
