// One container's collection: the options handed to the snapshot tool; a pod's
// init containers and the previous logs of restarted containers.

#include <gtest/gtest.h>

#include "common/collected_tree.h"
#include "tests/unit/collector/fake_client_harness.h"

namespace diagsnap::testing {
namespace {

struct ToolOptionsCase {
  const char* name;
  bool privateKeys;
  std::string localTimeout;
  std::string globalTimeout;
  int64_t maxFileSize;
  Argv expectedTail;  // the tool's words after its fixed options
};

class ContainerTest : public FakeClientTest {};

TEST_F(ContainerTest, HandsTheToolItsOptions) {
  // The tool fails here, which keeps each container to the few calls that matter.
  UseFixture(R"json({
    "namespaces": {"ns1": {"pods": {"pod-a": {"containers": {"app": {"tool": "fail"}}}}}}
  })json");
  const std::vector<ToolOptionsCase> cases = {
      {"defaults", false, "", "", 500, {"-remove-privatekey-from-all-files", "-max-file-size", "500"}},
      {"-pk -lt=10 -gt=60 -m=100", true, "10", "60", 100, {"-local", "10", "-global", "60", "-max-file-size", "100"}},
      {"-pk alone", true, "", "", 500, {"-max-file-size", "500"}},
      {"a time-out that is not one word", false, "1 0;x", "", 0,
       {"-remove-privatekey-from-all-files", "-local", "1 0;x", "-max-file-size", "0"}},
  };
  const Argv fixed = {"exec", "-i", "-n", "ns1", "pod-a", "-c", "app", "--", "/usr/bin/diagsnap-collect",
                      "-base-config-path", "/usr/share/diagsnap", "-overlay",
                      "/etc/diagsnap-collect/diagsnap-collect.config.yml", "-outfile", "/tmp/diagsnap.tar.gz"};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.PrivateKeys = c.privateKeys;
    settings.LocalTimeout = c.localTimeout;
    settings.GlobalTimeout = c.globalTimeout;
    settings.MaxFileSize = c.maxFileSize;
    auto op = Operator("ns1", settings);
    const TraversalResult run = Capture(*op, [&] { op->HandleContainer({"ns1", "pod-a", "app"}); });

    Argv expected = fixed;
    expected.insert(expected.end(), c.expectedTail.begin(), c.expectedTail.end());
    const int tool = run.FirstCall({"-outfile"});
    ASSERT_GE(tool, 0);
    EXPECT_EQ(run.calls[tool], expected);
    EXPECT_EQ(run.CountCalls({"cp"}), 0);
    EXPECT_TRUE(run.Exists("ns1/pod-a/app/app.log"));
  }
}

// A pod whose YAML names two init containers (one restarted, with a name that is
// no plain word) and three containers, two of them restarted; one previous log
// cannot be had.
const std::string kRestartedInit = "set'up $(touch${IFS}PWNED)";
const std::string kCrashingPod = R"json({
  "namespaces": {"ns1": {"pods": {"pod-a": {
    "containers": {"app": {"restarts": 3, "log": "app up again\n", "previous_log": "app crashed\n"},
                   "side": {"restarts": 1}, "steady": {"restarts": 0}},
    "init_containers": {"set'up $(touch${IFS}PWNED)": {"restarts": 2, "log": "done\n", "previous_log": "failed\n"},
                        "wait": {}}}}}},
  "fail": [{"words": ["logs", "side", "--previous"], "status": 1}]
})json";

TEST_F(ContainerTest, CollectsInitContainerLogsAndPreviousLogs) {
  UseFixture(kCrashingPod);
  auto op = Operator("ns1");
  const TraversalResult run = Capture(*op, [&] { op->HandlePod("ns1", "pod-a"); });
  EXPECT_EQ(run.Unexpected(), "");
  EXPECT_FALSE(fs::exists(root_ / "PWNED"));

  const std::string init = kRestartedInit;
  const std::set<std::string> expected = {
      "ns1/", "ns1/pod-a/", "ns1/pod-a/pod-a.yaml", "ns1/pod-a/pod-a.describe",
      "ns1/pod-a/app/", "ns1/pod-a/app/app.log", "ns1/pod-a/app/app.previous.log",
      "ns1/pod-a/side/", "ns1/pod-a/side/side.log", "ns1/pod-a/side/side.previous.log",
      "ns1/pod-a/steady/", "ns1/pod-a/steady/steady.log",
      "ns1/pod-a/" + init + "/", "ns1/pod-a/" + init + "/" + init + ".log",
      "ns1/pod-a/" + init + "/" + init + ".previous.log",
      "ns1/pod-a/wait/", "ns1/pod-a/wait/wait.log",
      "diagsnap.log",
  };
  EXPECT_EQ(Tree(run.workDir), expected);
  EXPECT_EQ(run.File("ns1/pod-a/app/app.log"), "app up again\n");
  EXPECT_EQ(run.File("ns1/pod-a/app/app.previous.log"), "app crashed\n");
  EXPECT_EQ(run.File("ns1/pod-a/" + init + "/" + init + ".log"), "done\n");
  EXPECT_EQ(run.File("ns1/pod-a/" + init + "/" + init + ".previous.log"), "failed\n");
  EXPECT_EQ(run.File("ns1/pod-a/side/side.previous.log"), "");

  // Init containers get the log command of any container and nothing else.
  for (const Argv& line : std::vector<Argv>{{"logs", "-n", "ns1", "pod-a", "-c", init},
                                            {"logs", "-n", "ns1", "pod-a", "-c", init, "--previous"},
                                            {"logs", "-n", "ns1", "pod-a", "-c", "wait"},
                                            {"logs", "-n", "ns1", "pod-a", "-c", "app", "--previous"},
                                            {"logs", "-n", "ns1", "pod-a", "-c", "side", "--previous"}}) {
    EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), line), 1) << ::testing::PrintToString(line);
  }
  for (const std::string& name : {init, std::string("wait")}) {
    EXPECT_EQ(run.CountCalls({name}), name == init ? 2 : 1) << name;
  }
  EXPECT_EQ(run.CountCalls({"--previous"}), 3);  // not for "steady" nor "wait"

  // All of it after the pod's YAML, which it is read from, and before the pod is done.
  const int yaml = run.FirstCall({"get", "pod", "-o", "yaml"});
  for (int i = 0; i < static_cast<int>(run.calls.size()); ++i) {
    if (Contains(run.calls[i], "--previous") || Contains(run.calls[i], init) || Contains(run.calls[i], "wait")) {
      EXPECT_GT(i, yaml) << ::testing::PrintToString(run.calls[i]);
    }
  }
  const size_t done = run.Entry("INFO", "-- Collecting pod: ns1/pod-a is done");
  ASSERT_NE(done, std::string::npos);
  EXPECT_LT(run.Entry("INFO", "--- Collecting init container: ns1/pod-a/wait is done"), done);
  EXPECT_LT(run.Entry("ERROR", "Error on collecting previous logs for ns1/pod-a/side"), done);
  EXPECT_NE(run.File("diagsnap.log").find("\tDEBUG:\tError: command: kubectl logs -n ns1 pod-a -c side --previous > " +
                                          op->Tree.Root() + "/ns1/pod-a/side/side.previous.log, resultCode: , "
                                          "error: exit status 1\n"),
            std::string::npos);
  EXPECT_EQ(run.console.find("Error on collecting logs"), std::string::npos);
}

// A pod dump that is no YAML costs the extra logs, not the pod.
TEST_F(ContainerTest, APodDumpThatIsNoYamlIsLoggedAndThePodFinishes) {
  UseFixture(R"json({
    "namespaces": {"ns1": {"pods": {"pod-a": {"containers": {"app": {"restarts": 3}}}}}},
    "fail": [{"words": ["get", "pod", "yaml"], "status": 0, "stdout": "spec: {initContainers: [\n"}]
  })json");
  auto op = Operator("ns1");
  const TraversalResult run = Capture(*op, [&] { op->HandlePod("ns1", "pod-a"); });
  const size_t error = run.console.find("\tERROR:\tError on reading pod YAML ns1/pod-a. error: ");
  ASSERT_NE(error, std::string::npos) << run.console;
  EXPECT_LT(error, run.Entry("INFO", "-- Collecting pod: ns1/pod-a is done"));
  EXPECT_EQ(run.CountCalls({"--previous"}), 0);
}

// The wrapper takes the first ".log" in byte order for the container log: of the
// two logs a restarted container leaves, that must be the current one.
TEST_F(ContainerTest, TheCurrentLogIsTheFirstLogInByteOrder) {
  UseFixture(kCrashingPod);
  auto op = Operator("ns1");
  const TraversalResult run = Capture(*op, [&] { op->HandlePod("ns1", "pod-a"); });
  for (const std::string& container : {std::string("app"), std::string("side"), kRestartedInit}) {
    SCOPED_TRACE(container);
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(run.workDir / "ns1/pod-a" / container)) {
      if (entry.path().extension() == tree::kLogExtension) logs.push_back(entry.path().filename().string());
    }
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs, (std::vector<std::string>{tree::ContainerLogName(container), tree::PreviousLogName(container)}));
  }
}

}  // namespace
}  // namespace diagsnap::testing
