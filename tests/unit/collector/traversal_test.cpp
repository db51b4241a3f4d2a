// The whole traversal against the fake client: the tree it writes, the client
// lines it issues and their order, how failures are logged, and names that are
// not plain words.

#include <gtest/gtest.h>

#include "tests/unit/collector/fake_client_harness.h"

namespace diagsnap::testing {
namespace {

// The client prints the items' names on one line with a space after each, so a name is cut out of
// the listing at the space. The argv comparisons below need this text unchanged, braces included.
const std::string kTemplate = "{{range .items}}{{.metadata.name}} {{end}}";

// Two namespaces (one without pods), a pod with a snapshot container, a failing
// tool, a container without the tool, a second pod announcing the same session
// store, empty kinds, and listings that end in a line break.
const std::string kSmallCluster = R"json({
  "namespaces": {
    "ns1": {
      "pods": {
        "pod-a": {"containers": {
                    "app": {"cores": ["core.1234", "corepxmpipe.99"], "tool": "ok", "log": "app started\n"},
                    "side": {"cores": ["corepxmpipe.1"], "tool": "fail"},
                    "debug": {"binq": true}},
                  "sesq": "sesq-main"},
        "pod-b": {"containers": {"debug": {"binq": true}}, "sesq": "sesq-main"}
      },
      "objects": {"configmaps": ["cm-1", "cm-2"], "secrets": ["token"]}
    },
    "ns2": {"pods": {}, "objects": {"configmaps": ["cm-3"]}}
  },
  "namespaced_kinds": ["configmaps", "roles", "secrets"],
  "cluster_objects": {"nodes": ["node-1"], "storageclasses": []},
  "listing_suffix": "\n"
})json";

// The files of the small cluster, their contents, and what the console says.
void ExpectTheWholeTree(const TraversalResult& run) {
  // Directories end in a slash. What is absent matters as much as what is there: ns1 has no roles
  // files and the top objs/ no storageclasses files because those kinds are empty, secrets have a
  // description but no yaml, and side has neither corefiles.txt nor an archive, since its one core
  // entry is filtered out and its tool fails.
  const std::set<std::string> expected = {
      "diagsnap.log", "cluster-info", "binq_sesq-main.out",
      "objs/", "objs/nodes.yaml", "objs/nodes.describe",
      "ns1/", "ns1/objs/",
      "ns1/objs/configmaps.yaml", "ns1/objs/configmaps.describe", "ns1/objs/secrets.describe",
      "ns1/pod-a/", "ns1/pod-a/pod-a.yaml", "ns1/pod-a/pod-a.describe",
      "ns1/pod-a/app/", "ns1/pod-a/app/app.log", "ns1/pod-a/app/corefiles.txt", "ns1/pod-a/app/diagsnap.tar.gz",
      "ns1/pod-a/side/", "ns1/pod-a/side/side.log",
      "ns1/pod-a/debug/", "ns1/pod-a/debug/debug.log",
      "ns1/pod-b/", "ns1/pod-b/pod-b.yaml", "ns1/pod-b/pod-b.describe",
      "ns1/pod-b/debug/", "ns1/pod-b/debug/debug.log",
      "ns2/", "ns2/objs/", "ns2/objs/configmaps.yaml", "ns2/objs/configmaps.describe",
  };
  // Comparing whole sets makes a stray file fail the test just as a missing one does, so a new
  // output file has to be added to the set above.
  EXPECT_EQ(Tree(run.workDir), expected);

  // The container lists core.1234 and corepxmpipe.99. The pipe's name is filtered out, which
  // leaves one line. For side the same filter leaves nothing, and its listing file is not created.
  EXPECT_EQ(run.File("ns1/pod-a/app/corefiles.txt"), "core.1234\n");
  EXPECT_EQ(run.File("ns1/pod-a/app/app.log"), "app started\n");
  EXPECT_EQ(run.File("ns1/pod-a/debug/debug.log"), "log of ns1/pod-a/debug\n");
  EXPECT_NE(run.File("ns1/pod-a/pod-a.yaml").find("kind: Pod"), std::string::npos);
  EXPECT_NE(run.File("ns1/pod-a/pod-a.describe").find("SESSIONDB_EXTERNAL_SERVICE"), std::string::npos);
  EXPECT_NE(run.File("ns1/objs/configmaps.describe").find("Name:  cm-2"), std::string::npos);
  EXPECT_NE(run.File("objs/nodes.yaml").find("node-1"), std::string::npos);
  EXPECT_NE(run.File("cluster-info").find("NodeList"), std::string::npos);
  // The announced service name is used twice: as the host in -ipport, joined to port 26379, and as
  // the middle of the file name. The dump lies at the top of the tree because two pods share the
  // service.
  EXPECT_EQ(run.File("binq_sesq-main.out"), "binq dump: -ipport=sesq-main:26379 -serverName=server -displayAllBins\n");

  // The snapshot archive arrives byte for byte and is removed from the container.
  const std::string archive = run.File("ns1/pod-a/app/diagsnap.tar.gz");
  // Two empty strings would also compare equal, so the archive has to be shown to have content
  // before the comparison below means anything.
  EXPECT_FALSE(archive.empty());
  EXPECT_EQ(archive, run.MadeArchive("ns1", "pod-a", "app"));
  EXPECT_FALSE(run.ArchiveLeftInContainer("ns1", "pod-a", "app"));

  // Both searches must give the same position: the console's first tab is the one before this
  // INFO, which makes it the first entry. The namespace list appears as the user typed it, with
  // the empty element and the repeat still in it.
  EXPECT_EQ(run.console.find("\tINFO:\tHandle namespaces: ns1,, ns2,ns1\n"), run.console.find('\t'));
  EXPECT_TRUE(run.HasEntry("INFO", "Collecting namespace: ns1"));
  EXPECT_TRUE(run.HasEntry("INFO", "++ Collecting pod: ns1/pod-a"));
  EXPECT_TRUE(run.HasEntry("INFO", "+++ Collecting container: ns1/pod-a/app"));
  EXPECT_TRUE(run.HasEntry("INFO", "DiagSnap core files found on container: app at /shared/core"));
  EXPECT_TRUE(run.HasEntry("DEBUG", "DiagSnap core files not found on container: side at /shared/core"));
  EXPECT_TRUE(run.HasEntry("DEBUG", "DiagSnap binary found in container: app at /usr/bin/diagsnap-collect"));
  EXPECT_TRUE(run.HasEntry("INFO", "Run diagsnap collector"));
  EXPECT_TRUE(run.HasEntry("DEBUG", "Copying diagsnap collected data tar to local client"));
  EXPECT_TRUE(run.HasEntry("DEBUG", "Clean diagsnap collect data tar on container: app"));
  // The debug containers can run binq but lack the collector. Both pods have a container of that
  // name, so only the bracketed ending tells the two entries apart.
  EXPECT_TRUE(run.HasEntry("ERROR",
                           "Shell disabled or diagSnap binary not found in container: debug at "
                           "/usr/bin/diagsnap-collect (ns1/pod-a/debug)"));
  EXPECT_TRUE(run.HasEntry("ERROR",
                           "Shell disabled or diagSnap binary not found in container: debug at "
                           "/usr/bin/diagsnap-collect (ns1/pod-b/debug)"));
  const size_t shellDisabled =
      run.Entry("ERROR", "Shell disabled on container side. error: exit status 3 (ns1/pod-a/side)");
  const size_t runFailed =
      run.Entry("ERROR", "Diagsnap run failed on container: side. error: exit status 3 (ns1/pod-a/side)");
  // A missing entry gives npos, the largest size_t. Without these assertions, a missing second
  // entry would still satisfy the less-than check below.
  ASSERT_NE(shellDisabled, std::string::npos);
  ASSERT_NE(runFailed, std::string::npos);
  EXPECT_LT(shellDisabled, runFailed);
  EXPECT_TRUE(run.HasEntry("INFO", "--- Collecting container: ns1/pod-a/app is done"));
  EXPECT_TRUE(run.HasEntry("INFO", "-- Collecting pod: ns1/pod-a is done"));
  EXPECT_TRUE(run.HasEntry("INFO", "Collecting kind ns1/configmaps"));
  EXPECT_TRUE(run.HasEntry("INFO", "Collecting kind nodes"));
  // Empty kinds are still listed, as the client lines show for ns2 roles and storageclasses, but
  // an empty listing ends the work on that kind before it is announced or gets a file.
  EXPECT_FALSE(run.HasEntry("INFO", "Collecting kind ns1/roles"));
  EXPECT_FALSE(run.HasEntry("INFO", "Collecting kind storageclasses"));
  EXPECT_TRUE(run.HasEntry("INFO", "- Collecting namespace: ns2 is done"));
  // The failures in this cluster come from the containers' tools and have messages of their own.
  // The dumps and logs taken through the client all succeed, so their shared error prefix must not
  // appear.
  EXPECT_EQ(run.console.find("ERROR:\tError on collecting"), std::string::npos);
}

// The client lines as the client receives them, the ones that must not run, and their order.
void ExpectTheClientLinesInOrder(const TraversalResult& run) {
  const std::string work = run.workDir.string();
  // These are arguments after the shell has split the line, so redirections and the grep behind
  // the core listing do not show: the logs line simply ends at the container name. Namespaced
  // kinds are listed in ns1 and ns2 alike, while dumps follow only for kinds that hold something.
  const std::vector<Argv> lines = {
      {"-n", "ns1", "get", "pods", "--template", kTemplate},
      {"-n", "ns2", "get", "pods", "--template", kTemplate},
      {"api-resources", "-o=name", "--namespaced=true", "--sort-by=name"},
      {"api-resources", "-o=name", "--namespaced=false", "--sort-by=name"},
      {"-n", "ns1", "get", "configmaps", "--template", kTemplate},
      {"-n", "ns2", "get", "roles", "--template", kTemplate},
      {"get", "nodes", "--template", kTemplate},
      {"get", "storageclasses", "--template", kTemplate},
      {"-n", "ns1", "get", "pod", "pod-a", "-o", "jsonpath={.spec.containers[*].name}"},
      {"get", "pod", "-n", "ns1", "pod-a", "-o", "yaml"},
      {"describe", "pod", "-n", "ns1", "pod-a"},
      {"get", "configmaps", "-n", "ns1", "-o", "yaml"},
      {"describe", "configmaps", "-n", "ns1"},
      {"describe", "secrets", "-n", "ns1"},
      {"get", "nodes", "-o", "yaml"},
      {"describe", "nodes"},
      {"exec", "-i", "-n", "ns1", "pod-a", "-c", "app", "--", "ls", "-1", "/shared/core"},
      {"exec", "-i", "-n", "ns1", "pod-a", "-c", "app", "--", "ls", "-l", "/usr/bin/diagsnap-collect"},
      {"exec", "-i", "-n", "ns1", "pod-a", "-c", "app", "--", "/usr/bin/diagsnap-collect", "-base-config-path",
       "/usr/share/diagsnap", "-overlay", "/etc/diagsnap-collect/diagsnap-collect.config.yml", "-outfile",
       "/tmp/diagsnap.tar.gz", "-remove-privatekey-from-all-files", "-max-file-size", "500"},
      {"cp", "-n", "ns1", "pod-a:/tmp/diagsnap.tar.gz", work + "/ns1/pod-a/app/diagsnap.tar.gz", "-c", "app"},
      {"exec", "-i", "-n", "ns1", "pod-a", "-c", "app", "--", "rm", "-f", "/tmp/diagsnap.tar.gz"},
      {"logs", "-n", "ns1", "pod-a", "-c", "app"},
      {"cluster-info", "dump"},
  };
  for (const auto& line : lines) {
    // The search compares whole argument vectors, so an added, dropped or reordered argument
    // counts as missing. It says nothing about when the line ran; the checks further down do that.
    EXPECT_NE(std::find(run.calls.begin(), run.calls.end(), line), run.calls.end())
        << "missing: " << ::testing::PrintToString(line);
  }

  EXPECT_EQ(run.CountCalls({"cp", "side"}), 0);  // the tool failed
  EXPECT_EQ(run.CountCalls({"-outfile", "debug"}), 0);  // no tool there
  // Secrets get a description, which shows the size of the values and not the values themselves. A
  // yaml dump would put their contents into the collected tree.
  EXPECT_EQ(run.CountCalls({"get", "secrets", "yaml"}), 0);
  // One removal for the whole run: app is the one container whose tool made an archive that was
  // then copied out.
  EXPECT_EQ(run.CountCalls({"rm", "-f", "/tmp/diagsnap.tar.gz"}), 1);
  // The core listing runs twice where core files exist: once to test, once into the file.
  EXPECT_EQ(run.CountCalls({"ls", "-1", "/shared/core", "app"}), 2);
  // One call here, since the filtered test listing came back empty and there was nothing to write
  // to a file. The words are matched in any order: the container's name stands before ls in the
  // real line.
  EXPECT_EQ(run.CountCalls({"ls", "-1", "/shared/core", "side"}), 1);
  // Each namespace once although named twice; two pods with one service give one query.
  EXPECT_EQ(run.CountCalls({"get", "pods", "--template"}), 2);
  EXPECT_EQ(run.CountCalls({"binq"}), 1);

  // A container's steps run one after another.
  const std::vector<int> steps = {
      run.FirstCall({"ls", "-1", "app"}),      run.FirstCall({"ls", "-l", "app"}),
      run.FirstCall({"-outfile", "app"}),      run.FirstCall({"cp", "app"}),
      run.FirstCall({"rm", "app"}),            run.FirstCall({"logs", "app"})};
  // A step that never ran has a negative index. If it is a later step, the negative number follows
  // a larger one and breaks the sorting; if it is the first, the list could still be sorted, so
  // the front is checked as well.
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()) && steps.front() >= 0) << ::testing::PrintToString(steps);

  // A pod is dumped after all its containers, a namespace's kinds after all its pods.
  for (const std::string pod : {"pod-a", "pod-b"}) {
    SCOPED_TRACE(pod);
    const int yaml = run.FirstCall({"get", "pod", "-n", "ns1", pod, "-o", "yaml"});
    const int describe = run.FirstCall({"describe", "pod", "-n", "ns1", pod});
    // The loop below starts at this index, so a pod without a yaml dump has to stop the test here
    // rather than index the calls with a negative number.
    ASSERT_GE(yaml, 0);
    EXPECT_GT(describe, yaml);
    for (int i = yaml; i < static_cast<int>(run.calls.size()); ++i) {
      // The exec, cp and logs lines carry -c with the container's name. Listing the pod's
      // containers and dumping the pod do not, so -c marks a step inside a container.
      const bool containerStep = Contains(run.calls[i], pod) && Contains(run.calls[i], "-c");
      // The session-store query also runs inside a container of one of these pods, but after the
      // namespaces are finished, so it may follow the pod's dump.
      EXPECT_FALSE(containerStep && !Contains(run.calls[i], "binq")) << ::testing::PrintToString(run.calls[i]);
    }
    // The first configmaps listing of ns1 stands for the start of that namespace's kinds. The
    // description is the pod's second dump, so being ahead of the listing puts both dumps ahead of
    // it.
    EXPECT_LT(describe, run.FirstCall({"-n", "ns1", "get", "configmaps", "--template"}));
  }

  // After every namespace: the session-store query, then the cluster-scoped kinds, the cluster dump last.
  const int query = run.FirstCall({"binq"});
  const int clusterKinds = run.FirstCall({"api-resources", "--namespaced=false"});
  ASSERT_GE(query, 0);
  for (int i = 0; i < static_cast<int>(run.calls.size()); ++i) {
    // The query itself names ns1, because it goes through one of that namespace's pods, and has to
    // be left out. Any other line that names a namespace must come before it.
    if (i != query && (Contains(run.calls[i], "ns1") || Contains(run.calls[i], "ns2"))) {
      EXPECT_LT(i, query) << ::testing::PrintToString(run.calls[i]);
    }
  }
  EXPECT_LT(query, clusterKinds);
  EXPECT_EQ(run.calls.back(), (Argv{"cluster-info", "dump"}));

  // Which namespace ends last is not fixed, so the later of the two entries counts. Since npos is
  // the largest value, max also returns it when just one entry is missing, and the single
  // assertion below covers both.
  const size_t lastNamespaceDone = std::max(run.Entry("INFO", "- Collecting namespace: ns1 is done"),
                                            run.Entry("INFO", "- Collecting namespace: ns2 is done"));
  // The search text stops at "pod-" because pod-a and pod-b announce the same service and either
  // may carry the query.
  const size_t binqEntry = run.console.find("\tINFO:\tCollecting binq output for sesq-main via ns1/pod-");
  ASSERT_NE(lastNamespaceDone, std::string::npos);
  EXPECT_LT(lastNamespaceDone, binqEntry);
  // This also catches a missing query entry: npos would pass the comparison above, but it is not
  // less than any position here. The next line does the same for the nodes entry.
  EXPECT_LT(binqEntry, run.Entry("INFO", "Collecting kind nodes"));
  EXPECT_LT(run.Entry("INFO", "Collecting kind nodes"), run.Entry("INFO", "Collecting cluster info"));
}

// The operator, the fake cluster run and the temporary root come from the base fixture; this class
// gives the tests their suite name.
class TraversalTest : public FakeClientTest {};

// An empty element and a repeated namespace in the list are passed over.
TEST_F(TraversalTest, CollectsTheWholeTreeInOrder) {
  auto op = Operator("ns1,, ns2,ns1");
  const TraversalResult run = RunCluster(*op, kSmallCluster);
  EXPECT_EQ(run.Unexpected(), "");
  {
    SCOPED_TRACE("tree");
    ExpectTheWholeTree(run);
  }
  {
    SCOPED_TRACE("client lines");
    ExpectTheClientLinesInOrder(run);
  }
}

TEST_F(TraversalTest, LogsFailuresWithTheLinesThatFailed) {
  // One pod meets all the failures in a single run: app's tool works but its copy and its log
  // fail, debug has neither the collector nor binq, and both configmaps dumps fail. Later steps
  // must still run after an earlier one has failed.
  auto op = Operator("ns1");
  const TraversalResult run = RunCluster(*op, R"json({
    "namespaces": {"ns1": {
      "pods": {"pod-a": {"containers": {"app": {"tool": "ok"}, "debug": {}}, "sesq": "svc-x"}},
      "objects": {"configmaps": ["cm-1"]}}},
    "namespaced_kinds": ["configmaps"],
    "fail": [{"words": ["cp"], "partial_copy": true},
             {"words": ["logs"], "status": 1},
             {"words": ["describe", "configmaps"], "status": 1},
             {"words": ["get", "configmaps", "yaml"], "status": 1}]
  })json");
  // The root as the operator spells it, because the expected log lines below repeat the paths it
  // puts into its commands.
  const std::string work = op->Tree.Root();
  EXPECT_EQ(run.Unexpected(), "");

  // A failed copy leaves no archive here (not even a piece of one) and the tool's archive there.
  EXPECT_TRUE(run.HasEntry("ERROR", "Diagsnap copy collected data tar error (ns1/pod-a/app)"));
  EXPECT_FALSE(run.Exists("ns1/pod-a/app/diagsnap.tar.gz"));
  EXPECT_TRUE(run.ArchiveLeftInContainer("ns1", "pod-a", "app"));
  // Removal depends on a successful copy. After a failed one, the archive in the container is the
  // one complete result, and deleting it would lose the data.
  EXPECT_EQ(run.CountCalls({"rm", "-f"}), 0);

  // The log file exists, empty, when the log command fails.
  EXPECT_TRUE(run.HasEntry("ERROR", "Error on collecting logs for ns1/pod-a/app"));
  // The shell opens the redirection's target before it starts the client, so the file is there
  // whatever the command does. The same holds for the session dump checked below.
  EXPECT_TRUE(run.Exists("ns1/pod-a/app/app.log"));
  EXPECT_EQ(run.File("ns1/pod-a/app/app.log"), "");

  EXPECT_TRUE(run.HasEntry("ERROR", "Error on collecting configmaps/"));
  EXPECT_TRUE(run.HasEntry("ERROR", "Error on collecting describe configmaps/\nerror:exit status 1"));
  // The message names the service, the pod and, in brackets, the container the query ran in:
  // debug, although app is in the same pod.
  EXPECT_TRUE(run.HasEntry("ERROR", "Error during collecting SESQ data for svc-x via pod ns1/pod-a (ns1/pod-a/debug)"));
  EXPECT_TRUE(run.Exists("binq_svc-x.out"));

  // The run log holds each failed client line exactly as the shell was given it.
  const std::string log = run.File("diagsnap.log");
  // The statuses come from different places. The core listing ends in 1 because grep received no
  // line to pass on, which here means no core files; 2 is ls not finding the collector, and 127 is
  // the status for a command that does not exist, here binq in debug. The describe line keeps two
  // spaces before its redirection, and resultCode stays blank.
  for (const std::string& line : std::vector<std::string>{
           "kubectl get configmaps -n ns1 -o yaml > " + work + "/ns1/objs/configmaps.yaml, resultCode: , error: exit status 1",
           "kubectl describe configmaps -n ns1  > " + work + "/ns1/objs/configmaps.describe, resultCode: , error: exit status 1",
           "kubectl logs -n ns1 pod-a -c app > " + work + "/ns1/pod-a/app/app.log, resultCode: , error: exit status 1",
           "kubectl cp -n ns1 pod-a:/tmp/diagsnap.tar.gz " + work + "/ns1/pod-a/app/diagsnap.tar.gz -c app, resultCode: , error: exit status 1",
           "kubectl exec -i -n ns1 pod-a -c app -- ls -1 /shared/core | grep -v corepxmpipe, resultCode: , error: exit status 1",
           "kubectl exec -i -n ns1 pod-a -c debug -- ls -l /usr/bin/diagsnap-collect, resultCode: , error: exit status 2",
           "kubectl exec -i -n ns1 pod-a -c debug -- binq -ipport=svc-x:26379 -serverName=server -displayAllBins > " +
               work + "/binq_svc-x.out, resultCode: , error: exit status 127",
       }) {
    // The level before the text and the line break after it pin down the whole entry, so extra
    // words at either end would be noticed.
    EXPECT_NE(log.find("\tDEBUG:\tError: command: " + line + "\n"), std::string::npos) << line;
  }
}

// Containers of one name in several pods fail in every way a container can:
// each line names its own, after its usual words.
TEST_F(TraversalTest, ContainerErrorsNameTheirContainerInFull) {
  auto op = Operator("ns1");
  // Each pod stops at a different point: absent has no tool, failing has a tool that ends with
  // status 3, uncopied loses its archive on the copy, and kept fails on the removal after a good
  // copy. The fail rules include the pod's name so that they hit that pod alone.
  const TraversalResult run = RunCluster(*op, R"json({
    "namespaces": {"ns1": {"pods": {
      "absent": {"containers": {"c": {}}},
      "failing": {"containers": {"c": {"tool": "fail"}}},
      "uncopied": {"containers": {"c": {"tool": "ok"}}},
      "kept": {"containers": {"c": {"tool": "ok"}}}}}},
    "fail": [{"words": ["cp", "uncopied:/tmp/diagsnap.tar.gz"], "status": 1},
             {"words": ["kept", "rm"], "status": 1}]
  })json");
  EXPECT_EQ(run.Unexpected(), "");
  // Five entries for four pods, because a failing tool is reported twice. All the containers are
  // called c, so the ending in brackets is what identifies the source.
  for (const char* line : {
           "Shell disabled or diagSnap binary not found in container: c at /usr/bin/diagsnap-collect (ns1/absent/c)",
           "Shell disabled on container c. error: exit status 3 (ns1/failing/c)",
           "Diagsnap run failed on container: c. error: exit status 3 (ns1/failing/c)",
           "Diagsnap copy collected data tar error (ns1/uncopied/c)",
           "Failed cleaning diagsnap collected data tar on container: c, error: exit status 1 (ns1/kept/c)",
       }) {
    EXPECT_TRUE(run.HasEntry("ERROR", line)) << line;
  }
}

// Names from the cluster, and a namespace from the user, that are not plain
// words: each stays one word for the client and names its own file.
TEST_F(TraversalTest, KeepsOddNamesWhole) {
  // The name mixes both kinds of quotes with a command substitution. ${IFS} takes the place of a
  // blank, so a shell that expanded the name would run touch and leave a file called PWNED.
  const std::string pod = "it's\"q$(touch${IFS}PWNED)";
  // The container's name covers what the pod's does not: a tab, which would split an unquoted
  // word, and the backtick form of substitution.
  const std::string container = "a\tb`touch${IFS}PWNED`";
  const std::string kind = "it's.kind";
  // The outer blanks are trimmed from the namespace and the inner one is kept, so the client and
  // the tree see "my ns".
  auto op = Operator(" my ns ");
  // The raw string leaves the backslashes to the JSON parser, which turns \" and \t into the same
  // characters as the C++ literals above. The two spellings must be changed together.
  const TraversalResult run = RunCluster(*op, R"json({
    "namespaces": {"my ns": {
      "pods": {"it's\"q$(touch${IFS}PWNED)": {"containers": {"a\tb`touch${IFS}PWNED`": {"tool": "ok", "cores": ["core 1"]}}}},
      "objects": {"it's.kind": ["o-1"]}}},
    "namespaced_kinds": ["it's.kind"],
    "cluster_objects": {"it's.kind": ["o-2"]}
  })json");
  EXPECT_EQ(run.Unexpected(), "");

  const std::string podDir = "my ns/" + pod + "/";
  const std::string containerDir = podDir + container + "/";
  // The odd kind exists both in the cluster and in the namespace, so its files appear under both
  // objs directories without colliding.
  const std::set<std::string> expected = {
      "diagsnap.log", "cluster-info",
      "objs/", "objs/" + kind + ".yaml", "objs/" + kind + ".describe",
      "my ns/", "my ns/objs/", "my ns/objs/" + kind + ".yaml", "my ns/objs/" + kind + ".describe",
      podDir, podDir + pod + ".yaml", podDir + pod + ".describe",
      containerDir, containerDir + container + ".log", containerDir + "corefiles.txt",
      containerDir + "diagsnap.tar.gz",
  };
  EXPECT_EQ(Tree(run.workDir), expected);
  // A blank in a core file's name must not break the listing into two lines.
  EXPECT_EQ(run.File(containerDir + "corefiles.txt"), "core 1\n");
  EXPECT_EQ(run.File(containerDir + "diagsnap.tar.gz"), run.MadeArchive("my ns", pod, container));
  EXPECT_FALSE(run.ArchiveLeftInContainer("my ns", pod, container));
  // The file would exist if a substitution in one of the names had been run in the test's root
  // directory.
  EXPECT_FALSE(fs::exists(root_ / "PWNED"));

  // The pod's name and the remote path must arrive as one argument, and so must the local path,
  // which contains the namespace, pod and container names.
  EXPECT_NE(std::find(run.calls.begin(), run.calls.end(),
                      Argv{"cp", "-n", "my ns", pod + ":/tmp/diagsnap.tar.gz",
                           op->Tree.Root() + "/" + containerDir + "diagsnap.tar.gz", "-c", container}),
            run.calls.end());
  // The opening entry shows the user's text with its outer blanks, while the entries after it use
  // the trimmed name.
  EXPECT_TRUE(run.HasEntry("INFO", "Handle namespaces:  my ns "));
  EXPECT_TRUE(run.HasEntry("INFO", "Collecting kind my ns/" + kind));
  // Nothing announced a session store, so no query ran.
  EXPECT_EQ(run.console.find("Collecting binq output"), std::string::npos);
  EXPECT_EQ(run.CountCalls({"binq"}), 0);
}

}  // namespace
}  // namespace diagsnap::testing
