/*
 * Checks how an unpacked archive is read into a ClusterInfo of namespaces, pods and containers,
 * and how the pod YAML supplies the container IDs and images. The fixture writes a small archive
 * before each test; a test then changes a few files and calls walk, which runs the real directory
 * walk and can hand back its log lines. The directories decide which containers exist, and the
 * YAML only adds to them by name. The remaining tests call getPodStatus and decodePodStatus
 * directly, for file errors and for the shapes a document may have.
 */
#include "wrapper/model.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/collected_tree.h"
#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace diagsnap::wrapper::testing;

// The entries differ on purpose: an ID with a scheme to cut off, two entries with the same name,
// and an ID without a scheme. Their order is not that of the names, so the walk's sorting shows.
const char* kPodYaml = R"(apiVersion: v1
kind: Pod
metadata:
  name: web-1
spec:
  containers:
  - name: app
status:
  phase: Running
  containerStatuses:
  - containerID: containerd://1f2e3d
    image: repo/app:1.0
    name: app
    ready: true
  - containerID: docker://aaaa
    image: repo/side:1
    name: side
  - containerID: docker://bbbb
    image: repo/side:2
    name: side
  - containerID: plainid
    image: repo/bare:3
    name: bare
)";

// An unpacked collected archive: two namespaces (given in reverse order), one
// pod with four containers, a namespace without pods.
class ModelTest : public ::testing::Test {
 protected:
  // The tests depend on these names and on how they sort. The top-level objs directory lies beside
  // the namespaces but must not be counted as one.
  void SetUp() override {
    writeFile(base / "diagsnap.log", "run log");
    writeFile(base / "cluster-info", "");
    writeFile(base / "objs/nodes.yaml", "");
    writeFile(base / "objs/nodes.describe", "");
    makeDir(base / "ns-b/objs");
    writeFile(base / "ns-b/objs/configmaps.yaml", "");
    const std::string pod = base / "ns-a/web-1";
    writeFile(pod + "/web-1.yaml", kPodYaml);
    writeFile(pod + "/web-1.describe", "");
    writeFile(pod + "/app/app.log", "");
    writeFile(pod + "/app/diagsnap.tar.gz", "");
    writeFile(pod + "/side/side.log", "");
    writeFile(pod + "/bare/x.log", "");
    // Written after x.log but first by name, so this is the one to be taken as the container log.
    writeFile(pod + "/bare/a.log", "");
    // The pod YAML has no entry for this one. It must still become a container, with an empty ID
    // and image.
    writeFile(pod + "/unlisted/unlisted.log", "");
    // "objs" sorts before "web-1", so finding web-1 as the first pod shows that this directory is
    // not taken for a pod.
    makeDir(base / "ns-a/objs");
  }

  // The captured lines are fetched even when the caller does not want them, since an open capture
  // would stop the next walk, and some tests walk in a loop. Empty results stand for an archive
  // without a record of its commands.
  ClusterInfo walk(std::vector<std::string>* log = nullptr, const CommandResults& results = {}) {
    ::testing::internal::CaptureStderr();
    ClusterInfo info = walkDirAndPopulateClusterInfo(base.path(), results).value();
    auto lines = logMessages(::testing::internal::GetCapturedStderr());
    if (log) *log = lines;
    return info;
  }

  ScratchDir base;
};

TEST_F(ModelTest, WalksNamespacesPodsAndContainersInNameOrder) {
  std::vector<std::string> log;
  const ClusterInfo info = walk(&log);
  const std::string b = base.path();
  EXPECT_EQ(info.LogFile, b + "/diagsnap.log");
  EXPECT_EQ(info.ClusterInfo, b + "/cluster-info");
  EXPECT_THAT(info.Resources, ElementsAre(b + "/objs/nodes.describe", b + "/objs/nodes.yaml"));
  ASSERT_EQ(info.Namespaces.size(), 2u);
  // Name holds the full path, not just the last part; the same goes for pods and for a container's
  // NamespaceName. Only a container's own Name is the bare directory name.
  EXPECT_EQ(info.Namespaces[0].Name, b + "/ns-a");
  EXPECT_EQ(info.Namespaces[1].Name, b + "/ns-b");
  EXPECT_THAT(info.Namespaces[1].Pods, IsEmpty());
  EXPECT_THAT(info.Namespaces[1].Resources, ElementsAre(b + "/ns-b/objs/configmaps.yaml"));

  const Pod& pod = info.Namespaces[0].Pods.at(0);
  EXPECT_EQ(pod.Name, b + "/ns-a/web-1");
  EXPECT_EQ(pod.YamlPod, b + "/ns-a/web-1/web-1.yaml");
  EXPECT_EQ(pod.DescribePod, b + "/ns-a/web-1/web-1.describe");

  struct Expected {
    std::string name, id, image, log, gz;
  };
  const std::string p = b + "/ns-a/web-1/";
  const std::vector<Expected> expected = {
      {"app", "1f2e3d", "repo/app:1.0", p + "app/app.log", p + "app/diagsnap.tar.gz"},
      {"bare", "plainid", "repo/bare:3", p + "bare/a.log", ""},  // no "/": the whole text
      {"side", "bbbb", "repo/side:2", p + "side/side.log", ""},  // the later of two entries
      {"unlisted", "", "", p + "unlisted/unlisted.log", ""},
  };
  // Must stop the test on a mismatch, because the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(pod.Containers.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Container& c = pod.Containers[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(c.Name, expected[i].name);
    EXPECT_EQ(c.ContainerID, expected[i].id);
    EXPECT_EQ(c.Image, expected[i].image);
    EXPECT_EQ(c.DiagsnapLogFile, expected[i].log);
    EXPECT_EQ(c.DiagsnapTarballFile, expected[i].gz);
    EXPECT_EQ(c.NamespaceName, info.Namespaces[0].Name);
  }

  // The list of namespaces is logged before the first of them is walked, so these three lines have
  // fixed places.
  EXPECT_EQ(log.at(0), "Namespaces are: [" + b + "/ns-a " + b + "/ns-b]");
  EXPECT_EQ(log.at(1), "Going to populate Namespace " + b + "/ns-a");
  EXPECT_EQ(log.at(2), "Walk and Populate Namespace: " + b + "/ns-a");
  // A container without a tarball is normal: it is logged and the field stays empty.
  EXPECT_THAT(log, Contains("File not found from directory: " + p + "side, with extension: .gz"));
  EXPECT_THAT(log, Contains("Going to populate Namespace " + b + "/ns-b"));
}

// A restarted container leaves two ".log" files. The reader takes the first in
// byte order for the container log, so the previous one must sort after it
// whatever the container is called; a previous log that is no regular file is
// not taken.
TEST_F(ModelTest, ThePreviousLogNeverPassesForTheContainerLog) {
  // "crashing" sorts before "web-1", so it becomes pod 0 and the fixture's pod moves to 1.
  const std::string pod = base / "ns-a/crashing";
  // "-" sorts before "." and letters and "_" after it, and some names look like part of a log
  // file's name. Any of these could upset an order that rests on the file names.
  const std::vector<std::string> names = {"app", "a.b", "log", "previous", "x-1", "Z_"};
  for (const std::string& name : names) {
    // The previous log is written first, so an order by creation would pick the wrong file.
    writeFile(pod + "/" + name + "/" + tree::PreviousLogName(name), "previous");
    writeFile(pod + "/" + name + "/" + tree::ContainerLogName(name), "current");
  }
  writeFile(pod + "/linked/" + tree::ContainerLogName("linked"), "current");
  // The target is a regular file outside the archive, so a check that follows links would accept
  // it. The link itself has to be looked at.
  fs::create_symlink("/etc/passwd", pod + "/linked/" + tree::PreviousLogName("linked"));
  // A run stopped before the current log was taken leaves the previous one alone.
  const std::vector<std::string> previousOnly = {"only", "a.previous"};
  for (const std::string& name : previousOnly) writeFile(pod + "/" + name + "/" + tree::PreviousLogName(name), "previous");

  const ClusterInfo info = walk();
  const Pod& crashing = info.Namespaces[0].Pods.at(0);
  // Six names, "linked" and the two with a previous log only: nine containers.
  ASSERT_EQ(crashing.Containers.size(), names.size() + 1 + previousOnly.size());
  for (const Container& c : crashing.Containers) {
    SCOPED_TRACE(c.Name);
    const std::string dir = pod + "/" + c.Name + "/";
    // For the two without a current log the field must stay empty rather than fall back to the
    // previous log.
    const bool hasLog = std::find(previousOnly.begin(), previousOnly.end(), c.Name) == previousOnly.end();
    EXPECT_EQ(c.DiagsnapLogFile, hasLog ? dir + tree::ContainerLogName(c.Name) : "");
    EXPECT_EQ(c.PreviousLogFile, c.Name == "linked" ? "" : dir + tree::PreviousLogName(c.Name));
  }
  // A second ".log" file is not enough to count as a previous log: "bare" has a.log and x.log, and
  // neither is taken.
  for (const Container& c : info.Namespaces[0].Pods.at(1).Containers) EXPECT_EQ(c.PreviousLogFile, "") << c.Name;
}

TEST_F(ModelTest, PodWithoutYamlGetsEmptyStatus) {
  fs::remove(base / "ns-a/web-1/web-1.yaml");
  std::vector<std::string> log;
  const ClusterInfo info = walk(&log);
  const Pod& pod = info.Namespaces[0].Pods.at(0);
  EXPECT_EQ(pod.YamlPod, "");
  // The containers are still there, as they come from the directories; only what the YAML would
  // add is empty.
  for (const Container& c : pod.Containers) {
    EXPECT_EQ(c.ContainerID, "");
    EXPECT_EQ(c.Image, "");
  }
  EXPECT_THAT(log, Contains("File not found from directory: " + base.path() + "/ns-a/web-1, with extension: .yaml"));
  // Nothing stands between "#open" and the colon because the path is the empty YamlPod: the read
  // is tried even when no YAML was found.
  EXPECT_THAT(log, Contains("yamlFile.Get err   #open : no such file or directory "));
}

TEST_F(ModelTest, EmptyYamlIsNoFailure) {
  // An empty document decodes to a status without entries, as the first row of ShapesThatDecode
  // shows, so the containers merely stay without IDs.
  writeFile(base / "ns-a/web-1/web-1.yaml", "");
  const ClusterInfo info = walk();
  EXPECT_EQ(info.Namespaces[0].Pods.at(0).Containers.at(0).ContainerID, "");
}

TEST_F(ModelTest, MissingObjsDirectoryIsLoggedAndEmpty) {
  fs::remove_all(base / "objs");
  // Only objs goes; ns-b itself stays as an empty directory and still counts as the second
  // namespace.
  fs::remove_all(base / "ns-b/objs");
  std::vector<std::string> log;
  const ClusterInfo info = walk(&log);
  EXPECT_THAT(info.Resources, IsEmpty());
  EXPECT_THAT(info.Namespaces[1].Resources, IsEmpty());
  EXPECT_THAT(log, Contains("No Cluster resources found"));
  EXPECT_THAT(log, Contains("No Namespace resources found in namespace: " + base.path() + "/ns-b"));
}

TEST(GetPodStatus, WrongShapeIsAReason) {
  ScratchDir scratch;
  writeFile(scratch / "pod.yaml", "status: Running\n");
  const auto status = getPodStatus(scratch / "pod.yaml");
  ASSERT_FALSE(status);
  // The position is that of the value and counts from 1: "status: " takes eight characters, so
  // "Running" starts at column 9.
  EXPECT_EQ(status.error(), "line 1, column 9: status is not a mapping");
}

// A pod YAML cut off by a command's time limit, or not YAML at all, costs the
// pod's status only: the walk goes on and the pod keeps its containers.
TEST_F(ModelTest, UnreadablePodYamlLeavesTheStatusUnknown) {
  // The first 200 characters end inside the first entry, after its containerID, and the unclosed
  // brace then makes the parse fail. The ID must still come out empty: nothing read before the
  // error is kept.
  for (const std::string& yaml : {std::string(kPodYaml).substr(0, 200) + "\n  - {name: app, image: repo/a",
                                 std::string("\x01\x02 not: [yaml")}) {
    SCOPED_TRACE(yaml);
    writeFile(base / "ns-a/web-1/web-1.yaml", yaml);
    const ClusterInfo info = walk();
    const Pod& pod = info.Namespaces[0].Pods.at(0);
    EXPECT_NE(pod.YamlProblem, "");
    // The path stays set although the content could not be used, so the file can still be pointed
    // to.
    EXPECT_EQ(pod.YamlPod, base / "ns-a/web-1/web-1.yaml");
    ASSERT_EQ(pod.Containers.size(), 4u);
    for (const Container& c : pod.Containers) EXPECT_EQ(c.ContainerID, "") << c.Name;
  }
}

// A get ended by its time limit or a stop can end at a line break and still
// parse: the collector's record says it is cut short, and that decides.
TEST_F(ModelTest, PodYamlWhoseCommandWasEndedIsNotRead) {
  // Cut at a line break after the first container's status: YAML that parses.
  const std::string yaml = kPodYaml;
  // Keeps the whole first entry and drops the rest. The searched text has to match kPodYaml
  // exactly: if it is not found, substr returns the full YAML and nothing is cut.
  writeFile(base / "ns-a/web-1/web-1.yaml", yaml.substr(0, yaml.find("  - containerID: docker://aaaa")));
  struct Case {
    const char* label;
    CommandResults results;
    std::string problem;  // empty: read as usual
  };
  // The keys are paths relative to the archive's root, and only the entry for the pod YAML itself
  // counts. Just "timed-out" and "cancelled" keep it from being read; a "failed" command may have
  // written all its output, so its file is read like any other.
  const std::vector<Case> cases = {
      {"timed out", {{"ns-a/web-1/web-1.yaml", "timed-out"}}, "its command timed out"},
      {"cancelled", {{"ns-a/web-1/web-1.yaml", "cancelled"}}, "its command was cancelled"},
      {"ran to its end", {{"ns-a/web-1/web-1.yaml", "ok"}}, ""},
      {"failed, with its output whole", {{"ns-a/web-1/web-1.yaml", "failed"}}, ""},
      {"another file timed out",
       {{"ns-a/web-1/web-1.describe", "timed-out"}, {"ns-a/web-1/app/app.log", "timed-out"}}, ""},
      {"no record", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ClusterInfo info = walk(nullptr, c.results);
    const Pod& pod = info.Namespaces[0].Pods.at(0);
    EXPECT_EQ(pod.YamlProblem, c.problem);
    EXPECT_EQ(pod.YamlPod, base / "ns-a/web-1/web-1.yaml");
    ASSERT_EQ(pod.Containers.size(), 4u);
    EXPECT_EQ(pod.Containers[0].Name, "app");
    // The YAML on disk is the same in each case, so an empty ID can only come from the record.
    EXPECT_EQ(pod.Containers[0].ContainerID, c.problem.empty() ? "1f2e3d" : "");
    EXPECT_EQ(pod.Containers[0].DiagsnapLogFile, base / "ns-a/web-1/app/app.log");
  }
}

TEST(GetPodStatus, UnreadableFileIsLoggedAndEmpty) {
  ScratchDir scratch;
  ::testing::internal::CaptureStderr();
  // A file that cannot be opened gives an empty status and a log line, not an error; only content
  // that does not decode is an error. That is why value() can be called here.
  const Status status = getPodStatus(scratch / "missing.yaml").value();
  EXPECT_THAT(logMessages(::testing::internal::GetCapturedStderr()),
              ElementsAre("yamlFile.Get err   #open " + scratch / "missing.yaml" + ": no such file or directory "));
  EXPECT_THAT(status.ContainerStatuses, IsEmpty());
}

// A missing or null status, or an empty list, counts as no entries. A null item in the list is not
// skipped but gives an entry with empty fields, written "==" below.
TEST(DecodePodStatus, ShapesThatDecode) {
  struct Case {
    const char* yaml;
    std::vector<std::string> names;  // name=containerID=image per entry
  } cases[] = {
      {"", {}},
      {"# only a comment\n", {}},
      {"~\n", {}},
      {"kind: Pod\n", {}},
      {"status:\n", {}},
      {"status: {phase: Pending}\n", {}},
      {"status: {containerStatuses: []}\n", {}},
      {"status:\n  containerStatuses:\n  - name: a\n", {"a=="}},
      {"status:\n  containerStatuses:\n  - {name: a, image: i, containerID: c, extra: {x: 1}}\n  - ~\n",
       {"a=c=i", "=="}},
      {"status:\n  containerStatuses:\n  - {name: 7, image: null, containerID: 'x://9'}\n", {"7=x://9="}},  // any scalar is text; the ID is cut by the model
      {"status: {containerStatuses: [{name: a}]}\n---\nstatus: Running\n", {"a=="}},  // first document only
  };
  for (const auto& c : cases) {
    auto decoded = decodePodStatus(c.yaml);
    ASSERT_TRUE(decoded) << c.yaml << ": " << decoded.error();
    std::vector<std::string> got;
    // Joins the three fields so that one text shows which are empty: "a==" is a name without ID
    // and image.
    for (const auto& e : decoded->ContainerStatuses) got.push_back(e.Name + "=" + e.ContainerID + "=" + e.Image);
    EXPECT_EQ(got, c.names) << c.yaml;
  }
}

// One wrong shape at any level fails the whole decode, even deep inside a single entry. The last
// row is text that does not parse, so its message is about the syntax and not about a field.
TEST(DecodePodStatus, ShapesThatDoNotDecode) {
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"just text\n", "the document is not a mapping"},
      {"- a\n- b\n", "the document is not a mapping"},
      {"status: Running\n", "status is not a mapping"},
      {"status: [a]\n", "status is not a mapping"},
      {"status: {containerStatuses: {name: a}}\n", "containerStatuses is not a list"},
      {"status: {containerStatuses: text}\n", "containerStatuses is not a list"},
      {"status: {containerStatuses: [text]}\n", "a container status is not a mapping"},
      {"status: {containerStatuses: [{containerID: {a: b}}]}\n", "containerID is not a text"},
      {"status: {containerStatuses: [{name: [a]}]}\n", "name is not a text"},
      {"status: {containerStatuses: [{image: [a]}]}\n", "image is not a text"},
      {"status: [unclosed\n", "end of sequence flow not found"},
  };
  for (const auto& c : cases) {
    auto decoded = decodePodStatus(c.yaml);
    ASSERT_FALSE(decoded) << c.yaml;
    EXPECT_THAT(decoded.error(), ::testing::HasSubstr(c.error)) << c.yaml;
  }
}

}  // namespace
}  // namespace diagsnap::wrapper
