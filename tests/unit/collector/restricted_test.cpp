// Runs that cannot do everything: an account refused a scope, a namespace the
// account may not read as an object, and a run stopped half way. Each says so
// once and leaves a record of every command it did not run.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "collector/command_digest.h"
#include "collector/failure_cause.h"
#include "collector/kind_scope.h"
#include "common/text.h"
#include "tests/unit/collector/fake_client_harness.h"

namespace diagsnap::testing {
namespace {

const std::string kTemplate = "{{range .items}}{{.metadata.name}} {{end}}";
const std::string kClusterForbidden =
    "Error from server (Forbidden): clusterroles.rbac.authorization.k8s.io is forbidden: User \"alice\" cannot list "
    "resource \"clusterroles\" in API group \"rbac.authorization.k8s.io\" at the cluster scope";
const std::string kNamespaceForbidden =
    "Error from server (Forbidden): namespaces \"ns1\" is forbidden: User \"alice\" cannot get resource "
    "\"namespaces\" in API group \"\" in the namespace \"ns1\"";

// A text as a JSON string.
std::string Json(const std::string& text) { return nlohmann::json(text).dump(); }

// ns1 with a pod and objects, ns2 with objects, three cluster-scoped kinds.
std::string Cluster(const std::string& fail) {
  return R"json({
    "namespaces": {
      "ns1": {"pods": {"pod-a": {"containers": {"app": {"tool": "ok"}}}},
              "objects": {"configmaps": ["cm-1"], "roles": ["r-1"], "secrets": ["s-1"]}},
      "ns2": {"pods": {}, "objects": {"configmaps": ["cm-2"], "roles": ["r-2"]}}
    },
    "namespaced_kinds": ["configmaps", "roles", "secrets"],
    "cluster_objects": {"clusterroles.rbac.authorization.k8s.io": ["cr-1"], "nodes": ["node-1"],
                        "storageclasses.storage.k8s.io": []},
    "fail": )json" + fail + "}";
}

// The journal's entries with the given result, as "<task> | <line>".
std::vector<std::string> Entries(const ContainerMonitorOperator& op, CommandResultKind result) {
  std::vector<std::string> entries;
  for (const CommandRecord& record : op.Journal.Records()) {
    if (record.result == result) entries.push_back(record.task + " | " + record.line);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class RestrictedTest : public FakeClientTest {};

// The first cluster-scoped listing is refused: the other kinds are skipped, not
// tried, and the cluster dump is still tried once. The namespaces are untouched.
TEST_F(RestrictedTest, ClusterScopeIsSkippedAfterTheFirstRefusal) {
  auto op = Operator("ns1,ns2");
  const TraversalResult run = RunCluster(*op, Cluster(R"json([
      {"words": ["get"], "without": ["-n"], "stderr": )json" + Json(kClusterForbidden + "\n") + R"json(},
      {"words": ["cluster-info"], "stderr": )json" + Json(kClusterForbidden + "\n") + "}]"));
  EXPECT_EQ(run.Unexpected(), "");

  // What reached the cluster at its scope: the first kind's listing (the kinds come sorted) and the dump.
  std::vector<Argv> clusterCalls;
  for (const Argv& call : run.calls) {
    if (!Contains(call, "-n") && !Contains(call, "api-resources")) clusterCalls.push_back(call);
  }
  EXPECT_EQ(clusterCalls, (std::vector<Argv>{{"get", "clusterroles.rbac.authorization.k8s.io", "--template", kTemplate},
                                             {"cluster-info", "dump"}}));
  EXPECT_EQ(Count(run.console, "cannot be read by this account"), 1u);
  EXPECT_TRUE(run.HasEntry("INFO", "Cluster-scoped objects cannot be read by this account: " + kClusterForbidden +
                                       "; 2 kinds skipped"));
  EXPECT_EQ(Entries(*op, CommandResultKind::Skipped),
            (std::vector<std::string>{"cluster | kubectl get nodes --template '" + kTemplate + "'",
                                      "cluster | kubectl get storageclasses.storage.k8s.io --template '" + kTemplate +
                                          "'"}));
  // Everything of the namespaces, nothing of the cluster.
  for (const std::string path : {"ns1/objs/configmaps.yaml", "ns1/objs/roles.describe", "ns1/objs/secrets.describe",
                                 "ns2/objs/roles.yaml", "ns1/pod-a/app/diagsnap.tar.gz", "ns1/pod-a/pod-a.yaml"}) {
    EXPECT_TRUE(run.Exists(path)) << path;
  }
  EXPECT_FALSE(run.Exists("objs/nodes.yaml"));
  EXPECT_EQ(CommandDigest(op->Journal.Records()),
            (std::vector<std::string>{"2 commands Forbidden: cluster-info dump, get clusterroles",
                                      "2 commands skipped: get nodes, get storageclasses"}));
}

// Each namespace is judged on its own: ns1's kinds are refused, ns2's are not.
TEST_F(RestrictedTest, ANamespacesKindsAreSkippedOnTheirOwn) {
  auto op = Operator("ns1,ns2");
  const TraversalResult run = RunCluster(*op, Cluster(R"json([
      {"words": ["-n", "ns1", "--template"], "without": ["pods"],
       "stderr": "Error from server (Forbidden): configmaps is forbidden: User \"carol\" cannot list\n"}])json"));
  EXPECT_EQ(run.Unexpected(), "");
  EXPECT_EQ(Count(run.console, "cannot be read by this account"), 1u);
  EXPECT_TRUE(run.HasEntry("INFO",
                           "Objects in namespace ns1 cannot be read by this account: Error from server (Forbidden): "
                           "configmaps is forbidden: User \"carol\" cannot list; 2 kinds skipped"));
  EXPECT_EQ(run.CountCalls({"-n", "ns1", "--template"}), 2);  // pods, then the first kind
  EXPECT_EQ(Entries(*op, CommandResultKind::Skipped).size(), 2u);
  EXPECT_TRUE(run.Exists("ns2/objs/configmaps.yaml"));
  EXPECT_TRUE(run.Exists("ns2/objs/roles.yaml"));
  EXPECT_TRUE(run.Exists("objs/nodes.yaml"));
  EXPECT_TRUE(run.Exists("ns1/pod-a/pod-a.describe"));
}

// A refusal after the first kind closes the scope for the kinds that come after
// it. One worker runs the kinds one after another, so which ones those are is certain.
TEST_F(RestrictedTest, ALaterRefusalSkipsTheKindsNotYetTried) {
  Settings settings;
  settings.Parallel = 1;
  auto op = Operator("ns2", settings);
  const TraversalResult run = RunCluster(*op, Cluster(R"json([{"words": ["get", "nodes"], "without": ["-n"],
      "stderr": "Error from server (Forbidden): nodes is forbidden\n"}])json"));
  EXPECT_TRUE(run.HasEntry("INFO", "Cluster-scoped objects cannot be read by this account: Error from server "
                                   "(Forbidden): nodes is forbidden; 1 kind skipped"));
  EXPECT_TRUE(run.Exists("objs/clusterroles.rbac.authorization.k8s.io.yaml"));
  EXPECT_EQ(run.CountCalls({"storageclasses.storage.k8s.io"}), 0);
  EXPECT_EQ(Entries(*op, CommandResultKind::Skipped),
            (std::vector<std::string>{"cluster | kubectl get storageclasses.storage.k8s.io --template '" + kTemplate +
                                      "'"}));
}

// The first kind is read, the others are refused while all of them run at once
// (they meet before they are answered): nothing was skipped, so no scope line,
// and the refusals are the digest's Forbidden commands. The namespace has no pods
// and the cluster the one namespaced kind, so nothing else runs beside the meeting.
TEST_F(RestrictedTest, RefusalsAfterAReadableFirstKindSkipNothingAndSayNoScopeLine) {
  const std::string refused = "\"stderr\": \"Error from server (Forbidden): forbidden\\n\"";
  struct Case {
    std::string label;
    std::string namespacedKinds;
    std::string clusterObjects;
    std::string scope;  // the words every refused listing holds, and those it holds not
    std::string read;
    std::vector<std::string> digest;
  };
  const std::vector<Case> cases = {
      {"cluster scope", R"(["configmaps"])",
       R"({"clusterrolebindings.rbac.authorization.k8s.io": ["crb-1"], "nodes": ["node-1"],
           "storageclasses.storage.k8s.io": ["sc-1"]})",
       R"("words": ["get", "--template"], "without": ["-n", "clusterrolebindings.rbac.authorization.k8s.io"])",
       "objs/clusterrolebindings.rbac.authorization.k8s.io.yaml",
       {"2 commands Forbidden: get nodes, get storageclasses"}},
      {"namespace", R"(["configmaps", "roles", "secrets"])", R"({"nodes": ["node-1"]})",
       R"("words": ["-n", "--template"], "without": ["pods", "configmaps"])", "ns2/objs/configmaps.yaml",
       {"2 commands Forbidden: get ns2/roles, get ns2/secrets"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto op = Operator("ns2");
    const TraversalResult run = RunCluster(*op, R"json({
      "namespaces": {"ns2": {"pods": {}, "objects": {"configmaps": ["cm-2"], "roles": ["r-2"], "secrets": ["s-2"]}}},
      "namespaced_kinds": )json" + c.namespacedKinds + R"json(, "cluster_objects": )json" + c.clusterObjects +
                                                  R"json(,
      "fail": [{)json" + c.scope + ", " + refused + R"json(}],
      "rendezvous": [{)json" + c.scope + R"json(, "count": 2}]})json");
    EXPECT_EQ(run.Unexpected(), "");
    EXPECT_EQ(run.console.find("cannot be read by this account"), std::string::npos) << run.console;
    EXPECT_EQ(Entries(*op, CommandResultKind::Skipped), std::vector<std::string>{});
    EXPECT_TRUE(run.Exists(c.read));
    EXPECT_EQ(CommandDigest(op->Journal.Records()), c.digest);
  }
}

// The namespace's pod listing is the first read of its scope. Refused, the
// namespace is refused once: its kinds are all skipped, with no probe. Read, the
// pods are listed as a kind even after another kind closed the scope.
TEST_F(RestrictedTest, ThePodListingCountsForTheNamespacesScope) {
  const std::string forbidden = "Error from server (Forbidden): forbidden in ns1";
  struct Case {
    std::string label;
    std::string without;   // words of ns1's listings that are not refused
    int listingsInNs1;     // "-n ns1 ... --template" calls
    int refusedInNs1;
    std::vector<std::string> skippedKinds;
    bool objectsOfPods;    // ns1/objs/pods.yaml and .describe
  };
  const std::vector<Case> cases = {
      {"pods refused", "[]", 1, 1, {"configmaps", "pods", "roles", "secrets"}, false},
      {"pods read, the first kind refused", R"(["pods"])", 3, 1, {"roles", "secrets"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto op = Operator("ns1,ns2");
    const TraversalResult run = RunCluster(*op, R"json({
      "namespaces": {"ns1": {"pods": {"pod-a": {"containers": {"app": {"tool": "ok"}}}},
                             "objects": {"configmaps": ["cm-1"], "roles": ["r-1"], "secrets": ["s-1"]}},
                     "ns2": {"pods": {}, "objects": {"configmaps": ["cm-2"]}}},
      "namespaced_kinds": ["configmaps", "pods", "roles", "secrets"], "cluster_objects": {"nodes": ["node-1"]},
      "fail": [{"words": ["-n", "ns1", "--template"], "without": )json" + c.without +
                                                  R"json(, "stderr": )json" + Json(forbidden + "\n") + "}]}");
    EXPECT_EQ(run.Unexpected(), "");
    EXPECT_EQ(run.CountCalls({"-n", "ns1", "--template"}), c.listingsInNs1);
    int refused = 0;
    for (const CommandRecord& record : op->Journal.Records()) {
      if (record.task == "ns1" && RefusedToAccount(record)) ++refused;
    }
    EXPECT_EQ(refused, c.refusedInNs1);
    EXPECT_EQ(Count(run.console, "cannot be read by this account"), 1u);
    EXPECT_TRUE(run.HasEntry("INFO", fmt::format("Objects in namespace ns1 cannot be read by this account: {}; {} "
                                                 "kinds skipped",
                                                 forbidden, c.skippedKinds.size())))
        << run.console;
    std::vector<std::string> skipped;
    for (const std::string& kind : c.skippedKinds) {
      skipped.push_back("ns1 | kubectl -n ns1 get " + kind + " --template '" + kTemplate + "'");
    }
    EXPECT_EQ(Entries(*op, CommandResultKind::Skipped), skipped);
    EXPECT_EQ(run.Exists("ns1/objs/pods.yaml"), c.objectsOfPods);
    EXPECT_EQ(run.Exists("ns1/objs/pods.describe"), c.objectsOfPods);
    EXPECT_EQ(run.Exists("ns1/pod-a/pod-a.yaml"), c.objectsOfPods);
    EXPECT_TRUE(run.Exists("ns2/objs/configmaps.yaml"));
    EXPECT_TRUE(run.Exists("objs/nodes.yaml"));
  }
}

// A kind the scope has read is tried after a refusal; the others are not.
TEST(KindScopeTest, AKindReadInTheScopeIsNeverSkipped) {
  const auto listing = [](CommandResultKind result, const std::string& stderrText) {
    CommandRecord record;
    record.result = result;
    record.exit_status = result == CommandResultKind::Ok ? 0 : 1;
    record.stderr_tail = stderrText;
    return record;
  };
  const CommandRecord read = listing(CommandResultKind::Ok, "");
  const CommandRecord refused = listing(CommandResultKind::Failed, "Error from server (Forbidden): no\n");
  const CommandRecord missing = listing(CommandResultKind::Failed, "Error from server (NotFound): gone\n");
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, const CommandRecord*>> noted;
    std::vector<std::pair<std::string, bool>> mayTry;
  };
  const std::vector<Case> cases = {
      {"open", {{"pods", &read}, {"roles", &missing}}, {{"pods", true}, {"roles", true}, {"secrets", true}}},
      {"read, then refused", {{"pods", &read}, {"configmaps", &refused}},
       {{"pods", true}, {"configmaps", false}, {"secrets", false}}},
      {"refused, then read", {{"configmaps", &refused}, {"pods", &read}}, {{"pods", true}, {"secrets", false}}},
      {"refused first", {{"pods", &refused}}, {{"pods", false}, {"configmaps", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KindScope scope;
    for (const auto& [kind, record] : c.noted) scope.Note(kind, *record);
    for (const auto& [kind, may] : c.mayTry) EXPECT_EQ(scope.MayTry(kind), may) << kind;
  }
}

// An account that may read everything is asked nothing more, and says nothing more.
TEST_F(RestrictedTest, AnAccountThatMayReadEverythingIsAskedAsBefore) {
  auto op = Operator("ns1,ns2");
  const TraversalResult run = RunCluster(*op, Cluster("[]"));
  EXPECT_EQ(run.console.find("cannot be read by this account"), std::string::npos);
  EXPECT_EQ(Entries(*op, CommandResultKind::Skipped), std::vector<std::string>{});
  EXPECT_EQ(run.CountCalls({"--template"}), 2 + 3 + 3 + 3);  // the pods of two namespaces, their kinds, the cluster's
  EXPECT_TRUE(run.Exists("objs/clusterroles.rbac.authorization.k8s.io.yaml"));
  EXPECT_EQ(CommandDigest(op->Journal.Records()), std::vector<std::string>{});
}

// The namespace check: an account refused the namespace object may still collect
// what it may list there; any other refusal ends the run as before.
TEST_F(RestrictedTest, ANamespaceRefusedAsAnObjectIsCollectedWhenItsPodsMayBeListed) {
  const std::string unauthorized = "error: You must be logged in to the server (Unauthorized)";
  const std::string forbid =
      R"json({"words": ["get", "namespace"], "stderr": )json" + Json(kNamespaceForbidden + "\n") + "}";
  const std::string mayNot = R"json({"words": ["auth", "can-i"], "stdout": "no\n", "stderr": ""})json";
  const Argv check = {"get", "namespace", "ns1"};
  const Argv ask = {"auth", "can-i", "list", "pods", "-n", "ns1"};
  struct Case {
    std::string label;
    std::string namespaces;
    std::string fail;
    bool ok;
    std::vector<Argv> calls;
    std::string console;
  };
  const std::vector<Case> cases = {
      {"readable", "ns1", "[]", true, {check}, ""},
      {"refused, but its pods may be listed", "ns1", "[" + forbid + "]", true, {check, ask},
       "INFO:\tNamespace ns1 cannot be read as an object by this account; collecting what it may read\n"},
      {"refused, and nothing there may be listed", "ns1", "[" + forbid + ", " + mayNot + "]", false, {check, ask},
       "ERROR:\tError: Namespace ns1 cannot be read: " + kNamespaceForbidden + "\n"},
      {"not there", "ns9", "[]", false, {{"get", "namespace", "ns9"}}, "ERROR:\tError: Namespace ns9 does not exist\n"},
      {"unauthorized", "ns1",
       R"json([{"words": ["get", "namespace"], "stderr": )json" + Json(unauthorized + "\n") + "}]", false, {check},
       "ERROR:\tError: Namespace ns1 cannot be read: " + unauthorized + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UseFixture(Cluster(c.fail));
    auto op = Operator(c.namespaces);
    bool ok = !c.ok;
    const TraversalResult run = Capture(*op, [&] { ok = op->GetNamespaces(); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(run.calls, c.calls);
    std::string console;  // without stamps and DEBUG entries
    for (const std::string& line : SplitKeepEmpty(run.console, '\n')) {
      const size_t tab = line.find('\t');
      const std::string entry = tab == std::string::npos ? "" : line.substr(tab + 1);
      if (!entry.empty() && !entry.starts_with("DEBUG:")) console += entry + "\n";
    }
    EXPECT_EQ(console, c.console);
  }
}

// A run stopped half way walks no further: nothing below a listing that was not
// run is started, every command a task would have run is recorded as skipped,
// and none of them gets a line.
TEST_F(RestrictedTest, AStoppedRunSkipsTheRestQuietly) {
  auto op = Operator("ns1");
  runner_->OnAnswered([this](const Argv& call) {
    if (Contains(call, "pods") && Contains(call, "--template")) runner_->Cancel();
  });
  const TraversalResult run = RunCluster(*op, R"json({
    "namespaces": {"ns1": {"pods": {"pod-a": {"containers": {"app": {}}}, "pod-b": {"containers": {"web": {}}}},
                           "objects": {"configmaps": ["cm-1"]}}},
    "namespaced_kinds": ["configmaps"], "cluster_objects": {"nodes": ["node-1"]}})json");

  EXPECT_EQ(run.calls, (std::vector<Argv>{{"-n", "ns1", "get", "pods", "--template", kTemplate}}));
  EXPECT_EQ(Entries(*op, CommandResultKind::Ok).size(), 1u);
  const std::vector<std::string> skipped = Entries(*op, CommandResultKind::Skipped);
  // Per pod its container listing and two dumps; the two kind listings; the cluster dump.
  EXPECT_EQ(skipped.size(), 2u * 3 + 2 + 1) << ::testing::PrintToString(skipped);
  for (const std::string_view line : {"ns1/pod-a | kubectl get pod -n ns1 pod-a -o yaml > ",
                                  "ns1/pod-b | kubectl describe pod -n ns1 pod-b  > ",
                                  "cluster | kubectl cluster-info dump > "}) {
    EXPECT_TRUE(std::any_of(skipped.begin(), skipped.end(), [&](const std::string& s) { return s.starts_with(line); }))
        << line;
  }
  EXPECT_EQ(run.console.find("ERROR:"), std::string::npos) << run.console;
  EXPECT_EQ(run.console.find("Error: command:"), std::string::npos) << run.console;
  EXPECT_EQ(CommandDigest(op->Journal.Records()).size(), 1u);
}

}  // namespace
}  // namespace diagsnap::testing
