// The end-of-run digest: how a command is named briefly, how a failure's cause
// is read, and the lines that group them.

#include "collector/command_digest.h"

#include <gtest/gtest.h>

#include "collector/failure_cause.h"

namespace diagsnap {
namespace {

using Words = std::vector<std::string>;

// Only the fields the digest tests vary are parameters. The line is the same for every record, so
// a name equal to "kubectl ..." shows that BriefName fell back to it.
CommandRecord Record(Words argv, std::string task = "cluster", CommandResultKind result = CommandResultKind::Failed,
                     std::string stderrText = "") {
  CommandRecord record;
  record.line = "kubectl ...";
  record.argv = std::move(argv);
  record.task = std::move(task);
  record.result = result;
  record.stderr_tail = std::move(stderrText);
  return record;
}

// A flag value with spaces and words of its own; none of it may turn up in a brief name.
const std::string kTemplate = "{{range .items}}{{.metadata.name}} {{end}}";
const std::string kForbidden =
    "Error from server (Forbidden): nodes is forbidden: User \"alice\" cannot list resource \"nodes\" in API "
    "group \"\" at the cluster scope\n";

// The client's name and the flags with their values drop out, and a resource loses its API group
// from the first dot on. For example, get pod -n ns1 pod-a -o yaml leaves get, pod and pod-a, and
// the namespace goes in front: "get ns1/pod/pod-a".
TEST(BriefName, NamesTheVerbAndWhatItWasAbout) {
  struct Case {
    Words argv;
    std::string task;
    std::string name;
  };
  // The namespace flag may stand before or after the verb with the same result. "get namespace
  // ns1" has no such flag, so its task ns1 is not put in front. For logs, exec and cp the name is
  // the verb and the task, and the words after "--" stay out.
  const Case cases[] = {
      {{"kubectl", "get", "nodes", "--template", kTemplate}, "cluster", "get nodes"},
      {{"kubectl", "get", "clusterroles.rbac.authorization.k8s.io", "--template", kTemplate}, "cluster",
       "get clusterroles"},
      {{"kubectl", "-n", "ns1", "get", "configmaps", "--template", kTemplate}, "ns1", "get ns1/configmaps"},
      {{"kubectl", "get", "configmaps", "-n", "ns1", "-o", "yaml"}, "ns1", "get ns1/configmaps"},
      {{"kubectl", "describe", "deployments.apps", "-n", "ns1"}, "ns1", "describe ns1/deployments"},
      {{"kubectl", "get", "pod", "-n", "ns1", "pod-a", "-o", "yaml"}, "ns1/pod-a", "get ns1/pod/pod-a"},
      {{"kubectl", "-n", "ns1", "get", "pods", "--template", kTemplate}, "ns1", "get ns1/pods"},
      {{"kubectl", "get", "namespace", "ns1"}, "ns1", "get namespace/ns1"},
      {{"kubectl", "logs", "-n", "ns1", "pod-a", "-c", "app", "--previous"}, "ns1/pod-a/app", "logs ns1/pod-a/app"},
      {{"kubectl", "exec", "-i", "-n", "ns1", "pod-a", "-c", "app", "--", "ls", "-l", "/usr/bin/diagsnap-collect"},
       "ns1/pod-a/app", "exec ns1/pod-a/app"},
      {{"kubectl", "cp", "-n", "ns1", "pod-a:/tmp/diagsnap.tar.gz", "/w/x", "-c", "app"}, "ns1/pod-a/app",
       "cp ns1/pod-a/app"},
      {{"kubectl", "api-resources", "-o=name", "--namespaced=false", "--sort-by=name"}, "cluster", "api-resources"},
      {{"kubectl", "cluster-info", "dump"}, "cluster", "cluster-info dump"},
      {{"kubectl", "auth", "can-i", "list", "pods", "-n", "ns1"}, "ns1", "auth can-i list pods"},
      {{"oc", "version"}, "cluster", "version"},
      {{}, "cluster", "kubectl ..."},  // no words kept: its line
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BriefName(Record(c.argv, c.task)), c.name) << c.name;
  }
}

// Only a Failed result is looked up in the text; connection refusals are recognised in two
// wordings. A text that fits no known cause, or an empty one, gives Other, and that includes
// Unauthorized.
TEST(CauseOf, ReadsTheResultThenTheClientsReasonLine) {
  struct Case {
    CommandResultKind result;
    std::string stderrText;
    FailureCause cause;
  };
  const Case cases[] = {
      {CommandResultKind::Failed, kForbidden, FailureCause::Forbidden},
      // the client's diagnostic entries before its own line are passed over
      {CommandResultKind::Failed, "E1216 04:27:10.384349 10468 memcache.go:265] couldn't get\n" + kForbidden,
       FailureCause::Forbidden},
      {CommandResultKind::Failed, "Error from server (NotFound): pods \"x\" not found\n", FailureCause::NotFound},
      {CommandResultKind::Failed,
       "The connection to the server 127.0.0.1:1 was refused - did you specify the right host or port?\n",
       FailureCause::ConnectionRefused},
      {CommandResultKind::Failed, "dial tcp 127.0.0.1:1: connect: connection refused\n",
       FailureCause::ConnectionRefused},
      {CommandResultKind::Failed, "error: You must be logged in to the server (Unauthorized)\n", FailureCause::Other},
      {CommandResultKind::Failed, "", FailureCause::Other},
      // a time limit is read from the result, whatever was said before it
      {CommandResultKind::TimedOut, kForbidden, FailureCause::TimedOut},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CauseOf(Record({"kubectl", "get", "nodes"}, "cluster", c.result, c.stderrText)), c.cause)
        << c.stderrText;
  }
  // Both records carry the same Forbidden text and differ only in the result, so the text alone
  // must not make a command count as refused.
  EXPECT_TRUE(RefusedToAccount(Record({"kubectl", "get", "nodes"}, "cluster", CommandResultKind::Failed, kForbidden)));
  EXPECT_FALSE(
      RefusedToAccount(Record({"kubectl", "get", "nodes"}, "cluster", CommandResultKind::TimedOut, kForbidden)));
}

// Each case gives the records of a whole run and the exact lines expected. Ok, NothingFound and
// Cancelled records add no line, so a run with nothing else has an empty digest.
TEST(CommandDigest, GroupsByCauseWithCountsAndExamples) {
  // The Forbidden text is the default even for an Ok record, so the "all collected" case also
  // shows that the text of a successful command is ignored.
  const auto get = [](std::string kind, CommandResultKind result = CommandResultKind::Failed,
                      std::string said = kForbidden) {
    return Record({"kubectl", "get", std::move(kind), "--template", kTemplate}, "cluster", result, std::move(said));
  };
  // The task is built from the container because an exec's brief name ends in it: "app" gives
  // "exec ns1/pod-a/app".
  const auto exec = [](std::string container, CommandResultKind result, std::string said = "") {
    const std::string task = "ns1/pod-a/" + container;
    return Record({"kubectl", "exec", "-i", "-n", "ns1", "pod-a", "-c", container, "--", "ls"}, task, result,
                  std::move(said));
  };
  const std::string notFound = "Error from server (NotFound): pods \"pod-a\" not found\n";
  const std::string refused = "The connection to the server h:1 was refused - did you specify the right host or port?";
  struct Case {
    std::string label;
    std::vector<CommandRecord> records;
    std::vector<std::string> lines;
  };
  // The count is of records, the examples are distinct names. Five Forbidden records with get
  // nodes twice leave four names; sorted, the first three are shown and "..." stands for get
  // storageclasses. In the last case the records are given out of order, so the order of the lines
  // must come from the digest and not from the input.
  const std::vector<Case> cases = {
      {"all collected", {get("nodes", CommandResultKind::Ok), exec("app", CommandResultKind::NothingFound)}, {}},
      {"cancelled by a stop is left to the stop's own line", {exec("app", CommandResultKind::Cancelled)}, {}},
      {"one", {get("nodes")}, {"1 command Forbidden: get nodes"}},
      {"three examples in byte order, then more",
       {get("clusterroles.rbac.authorization.k8s.io"), get("nodes"), get("nodes"), get("storageclasses.storage.k8s.io"),
        get("persistentvolumes")},
       {"5 commands Forbidden: get clusterroles, get nodes, get persistentvolumes, ..."}},
      {"the same name twice is one example",
       {exec("app", CommandResultKind::Failed), exec("app", CommandResultKind::Failed)},
       {"2 commands failed otherwise: exec ns1/pod-a/app"}},
      {"every cause once, in a fixed order, then the skipped",
       {exec("app", CommandResultKind::Failed, "command terminated with exit code 2"), get("nodes"),
        exec("web", CommandResultKind::TimedOut), get("pods", CommandResultKind::Failed, notFound),
        get("nodes", CommandResultKind::Failed, refused), get("roles", CommandResultKind::Skipped, ""),
        get("leases", CommandResultKind::Skipped, "")},
       {"1 command Forbidden: get nodes", "1 command NotFound: get pods", "1 command connection refused: get nodes",
        "1 command timed out: exec ns1/pod-a/web", "1 command failed otherwise: exec ns1/pod-a/app",
        "2 commands skipped: get leases, get roles"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> lines = CommandDigest(c.records);
    EXPECT_EQ(lines, c.lines);
    // One line for each of the five causes and one for the skipped commands is the most a digest
    // can hold, however many records there are.
    EXPECT_LE(lines.size(), 6u);
  }
}

}  // namespace
}  // namespace diagsnap
