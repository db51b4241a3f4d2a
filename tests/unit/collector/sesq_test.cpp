// Session-store discovery from pod descriptions, and the queries made afterwards.

#include <gtest/gtest.h>

#include "collector/task_pool.h"
#include "tests/unit/collector/fake_client_harness.h"

namespace diagsnap::testing {
namespace {

// Follows a session store from a pod's description to the query made for it. DiscoverSesq reads
// the description file of a pod, takes the service name from one environment variable and records
// it in op->Sesq together with the pod, if the name is valid and not yet recorded. HandleSesq
// later walks these records and runs binq through each recorded pod, so discovery has to come
// first. The tests write the description files themselves, or fill the records directly when only
// the queries matter.
struct DiscoveryCase {
  std::string pod;
  std::string description;  // the environment part of the pod's description
  bool recorded;
};

// The value is inserted as it is, so a row can add white space around it or join two such lines.
// The tab and the blank after the colon must be dropped by the reader too.
std::string Env(const std::string& value) { return "      SESSIONDB_EXTERNAL_SERVICE:\t " + value + "\n"; }

class SesqTest : public FakeClientTest {
 protected:
  // Writes <work>/<ns>/<pod>/<pod>.describe and returns the file base.
  std::string Describe(const ContainerMonitorOperator& op, const std::string& ns, const std::string& pod,
                       const std::string& environment) {
    const fs::path dir = fs::path(op.Tree.Root()) / ns / pod;
    fs::create_directories(dir);
    WriteFile(dir / (pod + ".describe"),
              "Name:         " + pod + "\nContainers:\n  app:\n    Environment:\n      LOG_LEVEL:  info\n" +
                  environment);
    // The path is returned without its extension, the form DiscoverSesq takes; the file has to be
    // written before that call.
    return (dir / pod).string();
  }
};

TEST_F(SesqTest, RecordsEachServiceOnce) {
  // The rows share one set of records and run in order, so p-again is turned away only because
  // p-long came first. Names are compared whole and with other services only: sesq is recorded
  // although sesq-long contains it, and p-long although a pod has that name.
  const std::vector<DiscoveryCase> cases = {
      {"p-long", Env("sesq-long"), true},
      {"p-short", Env("sesq"), true},              // part of a recorded service's name
      {"p-ns", Env("ns-s"), true},                 // the same text as the namespace
      {"p-pod", Env("p-long"), true},              // the same text as a recorded pod
      {"p-space", Env("  padded.svc-1 \t"), true}, // white space around it is dropped
      {"p-again", Env("sesq-long"), false},        // recorded already
      {"p-bad", Env("bad_svc"), false},
      {"p-semicolon", Env("svc;reboot"), false},
      {"p-two", Env("two-a") + Env("two-b"), false},  // one value per line: not one service
      {"p-none", "", false},
  };
  auto op = Operator("ns-s");
  const TraversalResult run = Capture(*op, [&] {
    for (const auto& c : cases) op->DiscoverSesq("ns-s", c.pod, Describe(*op, "ns-s", c.pod, c.description));
  });

  // The records keep the order of discovery, and a service stays with the pod that announced it
  // first: sesq-long belongs to p-long, not to p-again.
  EXPECT_EQ(op->Sesq.All(), (std::vector<SessionStore>{{"sesq-long", "ns-s", "p-long"},
                                                        {"sesq", "ns-s", "p-short"},
                                                        {"ns-s", "ns-s", "p-ns"},
                                                        {"p-long", "ns-s", "p-pod"},
                                                        {"padded.svc-1", "ns-s", "p-space"}}));
  EXPECT_TRUE(run.HasEntry("DEBUG", "Found SESQ service in Pod env variables: bad_svc"));
  // Two matching lines give one text with a line break in it. That is no valid service name, so
  // neither two-a nor two-b is recorded.
  EXPECT_TRUE(run.HasEntry("DEBUG", "Found SESQ service in Pod env variables: two-a\ntwo-b"));
  EXPECT_TRUE(run.HasEntry("DEBUG", "SESQ service data will be collected: padded.svc-1"));
  EXPECT_FALSE(run.HasEntry("DEBUG", "SESQ service data will be collected: bad_svc"));
  EXPECT_FALSE(run.HasEntry("DEBUG", "SESQ service data will be collected: svc;reboot"));
  // Nine pods mention the variable; the tenth is not mentioned at all.
  size_t found = 0;
  for (size_t at = run.console.find("Found SESQ service"); at != std::string::npos;
       at = run.console.find("Found SESQ service", at + 1))
    ++found;
  EXPECT_EQ(found, 9u);
}

TEST_F(SesqTest, PodsAnnouncingOneServiceAtOnceRecordItOnce) {
  auto op = Operator("ns1");
  std::vector<std::string> bases;
  // All descriptions are written before the pool starts, so the tasks compete only in recording
  // the service.
  for (int i = 0; i < 12; ++i) bases.push_back(Describe(*op, "ns1", "pod-" + std::to_string(i), Env("shared")));
  Capture(*op, [&] {
    TaskPool pods(12);
    // The index is captured by value because the loop moves on while tasks wait. Looking for the
    // service and adding it must be one step, or two pods could both find it missing and record it
    // twice.
    for (int i = 0; i < 12; ++i) pods.Post([&, i] { op->DiscoverSesq("ns1", "pod-" + std::to_string(i), bases[i]); });
    // The tasks use op and bases by reference, so they must be finished before the records are
    // checked.
    pods.Drain();
  });
  ASSERT_EQ(op->Sesq.All().size(), 1u);
  EXPECT_EQ(op->Sesq.All()[0].service, "shared");
  // Which pod comes first depends on timing, so only the start of its name is checked.
  EXPECT_EQ(op->Sesq.All()[0].pod.rfind("pod-", 0), 0u);
}

TEST_F(SesqTest, QueriesEveryRecordedServiceThroughItsPod) {
  UseFixture(R"json({
    "namespaces": {
      "ns1": {"pods": {"pod-a": {"containers": {"debug": {"binq": true}}},
                       "pod-b": {"containers": {"debug": {}}},
                       "pod-c": {"containers": {"app": {}, "debug": {"binq": true}}}}}}
  })json");
  Settings settings;
  settings.SesqSvcPort = 26380;
  auto op = Operator("ns1", settings);
  for (const char* store : {"a", "b", "c"}) {
    op->Sesq.Record({std::string("svc-") + store, "ns1", std::string("pod-") + store});
  }
  const TraversalResult run = Capture(*op, [&] { op->HandleSesq(); });

  EXPECT_EQ(run.calls, (std::vector<Argv>{
                           {"exec", "-i", "-n", "ns1", "pod-a", "-c", "debug", "--", "binq", "-ipport=svc-a:26380",
                            "-serverName=server", "-displayAllBins"},
                           {"exec", "-i", "-n", "ns1", "pod-b", "-c", "debug", "--", "binq", "-ipport=svc-b:26380",
                            "-serverName=server", "-displayAllBins"},
                           {"exec", "-i", "-n", "ns1", "pod-c", "-c", "debug", "--", "binq", "-ipport=svc-c:26380",
                            "-serverName=server", "-displayAllBins"},
                       }));
  EXPECT_TRUE(run.HasEntry("INFO", "Collecting binq output for svc-a via ns1/pod-a"));
  EXPECT_EQ(run.File("binq_svc-a.out"), "binq dump: -ipport=svc-a:26380 -serverName=server -displayAllBins\n");
  // A failed query is reported, leaves its (empty) file, and the next service is still queried.
  EXPECT_TRUE(run.HasEntry("ERROR", "Error during collecting SESQ data for svc-b via pod ns1/pod-b (ns1/pod-b/debug)"));
  EXPECT_EQ(run.File("binq_svc-b.out"), "");
  EXPECT_FALSE(run.File("binq_svc-c.out").empty());
}

TEST_F(SesqTest, NoServiceNoQuery) {
  auto op = Operator("ns1");
  const TraversalResult run = Capture(*op, [&] { op->HandleSesq(); });
  // Without a record no client is started, and the console stays empty, without even an INFO
  // entry.
  EXPECT_TRUE(run.calls.empty());
  EXPECT_EQ(run.console, "");
}

}  // namespace
}  // namespace diagsnap::testing
