/*
 * Checks how collected kubectl output becomes the resource sub-packages cluster-Info,
 * namespace-Info and pod-Info. createSubPackageObjects pairs the usable files of a model with
 * command lines and reports the pod files it skips. createSubPackageForResources then copies those
 * files into the render directory, writes a manifest and logs for each sub-package, and returns
 * entries for the package's manifest. Output directories are named by the MD5 of the command line,
 * so the digests expected here change with a single character of it. The mapping test works on
 * paths alone, while the tests that copy need real files under the fixture's root.
 */
#include "wrapper/resources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/wrapper/test_support.h"
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "wrapper/settings.h"

namespace fs = std::filesystem;
using namespace diagsnap::wrapper;
using diagsnap::wrapper::testing::readFile;
using diagsnap::wrapper::testing::writeFile;

namespace {

std::vector<std::string> commandsOf(const std::vector<ObjectInfo>& list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(o.Command);
  return out;
}

// Directories are listed along with files, so an empty one such as filesystem shows up too. Paths
// are relative to the given directory and sorted, as iteration order is not fixed.
std::vector<std::string> entriesUnder(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A render directory with its structure made, as rendering makes it before the
// resource sub-packages.
class ResourceSubPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be a writable array, since mkdtemp puts the generated name in place of the X's.
    char pattern[] = "/tmp/resources_test_XXXXXX";
    root_ = ::mkdtemp(pattern);
    render_ = root_ + "/render";
    fs::create_directories(render_ + "/diagsnap/subpackages");
    fs::create_directories(render_ + "/diagsnap/subpackage-logs");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Gives the inner directory that holds a sub-package's content: cluster-Info becomes
  // render/diagsnap/subpackages/cluster-Info/diagsnap under the root.
  std::string subpackage(const std::string& name) { return render_ + "/diagsnap/subpackages/" + name + "/diagsnap"; }

  std::string root_, render_;
};

}  // namespace

// The second digest is the directory name that the layout tests expect for the same command line.
TEST(Md5Hex, IsLowercaseHexOfTheBytes) {
  EXPECT_EQ(md5Hex("").value(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("kubectl get nodes -o yaml").value(), "0c61b6f4791b4f95c469686190bbac9c");
}

TEST(CreateSubPackageObjects, FilesEachObjectUnderItsCommandLine) {
  ClusterInfo model;
  model.LogFile = "/x/diagsnap.log";
  // Six files give three commands. Only the exact endings .yaml and .describe count, so nodes,
  // nodes.YAML and nodes.yml are passed over, and only the ending is removed: a.b.yaml is the
  // resource a.b.
  model.Resources = {"/x/objs/a.b.yaml", "/x/objs/nodes", "/x/objs/nodes.YAML", "/x/objs/nodes.describe",
                     "/x/objs/nodes.yaml", "/x/objs/nodes.yml"};
  Namespace prod;
  // The namespace in the command line is the last component of this path: /x/prod gives -n prod.
  prod.Name = "/x/prod";
  prod.Resources = {"/x/prod/objs/configmaps.describe", "/x/prod/objs/configmaps.yaml", "/x/prod/objs/notes.txt"};
  Pod web0{"/x/prod/web-0", "/x/prod/web-0/web-0.describe", "/x/prod/web-0/web-0.yaml", {}, ""};
  Pod bare{"/x/prod/bare", "", "", {}, ""};  // a pod without its files is skipped, each file with a line
  Pod half{"/x/prod/half", "", "/x/prod/half/half.yaml", {}, ""};
  // A reason in the last field means that the YAML could not be read. It is then skipped although
  // its path is set, while the description is still used.
  Pod cut{"/x/prod/cut", "/x/prod/cut/cut.describe", "/x/prod/cut/cut.yaml", {}, "end of map flow not found"};
  prod.Pods = {web0, bare, half, cut};
  // A namespace without resources and pods adds no objects and no skipped parts.
  Namespace empty{"/x/quiet", {}, {}};
  model.Namespaces = {prod, empty};

  ::testing::internal::CaptureStderr();
  WrapReport report;
  const SubPackageObjects objects = createSubPackageObjects(model, report);
  EXPECT_THAT(diagsnap::wrapper::testing::logMessages(::testing::internal::GetCapturedStderr()),
              ::testing::ElementsAre("Pod YAML of prod/bare is missing, skipped in pod-Info",
                                     "Pod description of prod/bare is missing, skipped in pod-Info",
                                     "Pod description of prod/half is missing, skipped in pod-Info",
                                     "Pod YAML of prod/cut cannot be read, skipped: end of map flow not found"));
  std::vector<std::string> skipped;
  // The report has to hold the same four skips, in the same order, as the log lines checked
  // before.
  for (const SkippedPart& p : report.skipped) {
    skipped.push_back(std::string(SkippedKindName(p.kind)) + " " + p.part + ": " + p.reason);
  }
  EXPECT_THAT(skipped, ::testing::ElementsAre("pod-yaml prod/bare: missing", "pod-description prod/bare: missing",
                                              "pod-description prod/half: missing",
                                              "pod-yaml prod/cut: end of map flow not found"));

  // The objects keep the order of the model's list.
  EXPECT_EQ(commandsOf(objects.ClusterInfo),
            (std::vector<std::string>{"kubectl get a.b -o yaml", "kubectl describe nodes", "kubectl get nodes -o yaml"}));
  EXPECT_EQ(objects.ClusterInfo[0].FilePath, "/x/objs/a.b.yaml");
  EXPECT_EQ(objects.ClusterInfo[1].FilePath, "/x/objs/nodes.describe");
  EXPECT_EQ(commandsOf(objects.NamespaceInfo),
            (std::vector<std::string>{"kubectl -n prod describe configmaps", "kubectl -n prod get configmaps -o yaml"}));
  // For each pod the YAML comes before the description, although the description comes first in
  // Pod. The four commands are two for web-0, none for bare and one each for half and cut.
  EXPECT_EQ(commandsOf(objects.PodInfo),
            (std::vector<std::string>{"kubectl -n prod get pod web-0 -o yaml", "kubectl -n prod describe pod web-0",
                                      "kubectl -n prod get pod half -o yaml", "kubectl -n prod describe pod cut"}));
  // The paths are checked as well, since a swapped pair would file the description under the
  // YAML's command line.
  EXPECT_EQ(objects.PodInfo[0].FilePath, "/x/prod/web-0/web-0.yaml");
  EXPECT_EQ(objects.PodInfo[1].FilePath, "/x/prod/web-0/web-0.describe");
  EXPECT_EQ(objects.PodInfo[2].FilePath, "/x/prod/half/half.yaml");
}

// Without objects no sub-package is started, so the prepared directories stay empty and no entries
// come back.
TEST_F(ResourceSubPackages, EmptyModelMakesNothing) {
  WrapReport report;
  const auto entries = createSubPackageForResources(createSubPackageObjects(ClusterInfo{}, report), render_).value();
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(fs::is_empty(render_ + "/diagsnap/subpackages"));
  EXPECT_TRUE(fs::is_empty(render_ + "/diagsnap/subpackage-logs"));
}

TEST_F(ResourceSubPackages, BuildsLayoutManifestAndEntries) {
  const std::string nodesYaml = std::string("kind: List\n\0\xff\x01binary-safe", 27);
  writeFile(root_ + "/x/objs/nodes.yaml", nodesYaml);
  writeFile(root_ + "/x/objs/nodes.describe", "Name: n1\n");
  writeFile(root_ + "/x/prod/web-0/web-0.yaml", "pod yaml");
  writeFile(root_ + "/x/prod/web-0/web-0.describe", "pod describe");
  // NamespaceInfo is left empty on purpose, to show that one missing group does not hold back the
  // other two.
  SubPackageObjects objects;
  objects.ClusterInfo = {{root_ + "/x/objs/nodes.yaml", "kubectl get nodes -o yaml"},
                         {root_ + "/x/objs/nodes.describe", "kubectl describe nodes"}};
  objects.PodInfo = {{root_ + "/x/prod/web-0/web-0.yaml", "kubectl -n prod get pod web-0 -o yaml"},
                     {root_ + "/x/prod/web-0/web-0.describe", "kubectl -n prod describe pod web-0"}};

  // Fixes the mask so that the modes checked later do not depend on the environment: 0666 without
  // 0022 is 0644. The mask applies to the whole process and is restored right after the call.
  const mode_t oldMask = ::umask(0022);
  const auto entries = createSubPackageForResources(objects, render_).value();
  ::umask(oldMask);

  // No namespace objects: no namespace-Info at all.
  EXPECT_EQ(entriesUnder(render_ + "/diagsnap/subpackage-logs"),
            (std::vector<std::string>{"cluster-Info.log", "pod-Info.log"}));
  const std::string cluster = subpackage("cluster-Info");
  // Each command has its own digest directory, with a numbered run inside it and the copied file
  // as out.
  EXPECT_EQ(entriesUnder(cluster),
            (std::vector<std::string>{"commands", "commands/0c61b6f4791b4f95c469686190bbac9c",
                                      "commands/0c61b6f4791b4f95c469686190bbac9c/0",
                                      "commands/0c61b6f4791b4f95c469686190bbac9c/0/out",
                                      "commands/8ae8f93b30cf85698840d2c9ad5259d2",
                                      "commands/8ae8f93b30cf85698840d2c9ad5259d2/0",
                                      "commands/8ae8f93b30cf85698840d2c9ad5259d2/0/out", "diagsnap-collect.log",
                                      "filesystem", "manifest.json"}));
  EXPECT_EQ(readFile(cluster + "/commands/0c61b6f4791b4f95c469686190bbac9c/0/out"), nodesYaml);
  EXPECT_EQ(readFile(cluster + "/commands/8ae8f93b30cf85698840d2c9ad5259d2/0/out"), "Name: n1\n");
  EXPECT_EQ(readFile(subpackage("pod-Info") + "/commands/a81c6008785ad9956a86a1186af22b8a/0/out"), "pod yaml");

  // One log lies inside the sub-package and the other beside it in subpackage-logs. Both have to
  // exist although they are empty.
  for (const std::string& log : {cluster + "/diagsnap-collect.log", render_ + "/diagsnap/subpackage-logs/pod-Info.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0) << log;
    EXPECT_EQ(st.st_size, 0) << log;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << log;  // 0666 less the mask
  }

  const std::string manifest = readFile(cluster + "/manifest.json");
  EXPECT_TRUE(manifest.starts_with("{\n   \"version\": \"3.0.0\",\n")) << manifest;
  EXPECT_NE(manifest.find("\"package_type\": \"container\",\n   \"commands\": [\n"), std::string::npos);
  // cwd is the directory this test process runs in, so it is asked for here and not written out.
  EXPECT_NE(manifest.find("\"name\": \"kubectl get nodes -o yaml\",\n         \"cwd\": \"" + fs::current_path().string() + "\""),
            std::string::npos);
  EXPECT_NE(manifest.find("\"output\": \"commands/0c61b6f4791b4f95c469686190bbac9c/0/out\",\n         \"retcode\": 0"),
            std::string::npos);
  EXPECT_TRUE(manifest.ends_with("   \"log\": \"diagsnap-collect.log\",\n   \"root_dir\": \"diagsnap\",\n"
                                 "   \"filesystem_dir\": \"filesystem\",\n   \"product_info\": {}\n}"))
      << manifest;

  // The entries follow the fixed order of the groups, and the empty one leaves no gap.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "cluster-Info");
  EXPECT_EQ(entries[1].Name, "pod-Info");
  for (const auto& e : entries) {
    EXPECT_EQ(e.Path, "subpackages/" + e.Name + ".tar.gz");
    EXPECT_EQ(e.SubpkgType, "container");
    EXPECT_EQ(e.ID, kResourceContainerID);
    EXPECT_EQ(e.Image, kResourceContainerImage);
    EXPECT_EQ(e.PackageLog, "subpackage-logs/" + e.Name + ".log");
    EXPECT_FALSE(e.TS.Start.isZero());
    // The stop time is left at zero, which the package's manifest shows as 0001-01-01T00:00:00Z.
    EXPECT_TRUE(e.TS.Stop.isZero());
  }
}

// A repeated command line shares one digest directory, and the runs are numbered from 0 inside it.
// The second sub-package starts at 0 again, so the count must not carry over between calls.
TEST_F(ResourceSubPackages, SameCommandLineCountsPerSubPackage) {
  writeFile(root_ + "/one/nodes.yaml", "first");
  writeFile(root_ + "/two/nodes.yaml", "second");
  const std::vector<ObjectInfo> twice = {{root_ + "/one/nodes.yaml", "kubectl get nodes -o yaml"},
                                         {root_ + "/two/nodes.yaml", "kubectl get nodes -o yaml"}};
  ASSERT_TRUE(createAndPopulateSubPackage(twice, "first-Info", render_));
  ASSERT_TRUE(createAndPopulateSubPackage(twice, "second-Info", render_));

  for (const char* name : {"first-Info", "second-Info"}) {
    const std::string digestDir = subpackage(name) + "/commands/0c61b6f4791b4f95c469686190bbac9c";
    EXPECT_EQ(entriesUnder(digestDir), (std::vector<std::string>{"0", "0/out", "1", "1/out"})) << name;
    EXPECT_EQ(readFile(digestDir + "/0/out"), "first");
    EXPECT_EQ(readFile(digestDir + "/1/out"), "second");
  }
}

TEST_F(ResourceSubPackages, UnreadableWorkingDirectoryLeavesCwdEmpty) {
  writeFile(root_ + "/objs/nodes.yaml", "x");
  const fs::path saved = fs::current_path();
  const std::string gone = root_ + "/gone";
  fs::create_directories(gone);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  // Removing the directory the process stands in makes the lookup of the working directory fail.
  // The other paths are absolute and keep working.
  fs::remove(gone);

  ::testing::internal::CaptureStderr();
  const auto made =
      createAndPopulateSubPackage({{root_ + "/objs/nodes.yaml", "kubectl get nodes -o yaml"}}, "cluster-Info", render_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Goes back before the first ASSERT, so that a failure cannot strand later tests in a directory
  // that is gone.
  ASSERT_EQ(::chdir(saved.c_str()), 0);

  // The missing directory costs one log line and an empty cwd field, not the sub-package.
  ASSERT_TRUE(made);
  EXPECT_NE(log.find(" Couldn't get Working Directory.\n"), std::string::npos) << log;
  EXPECT_NE(readFile(subpackage("cluster-Info") + "/manifest.json").find("\"cwd\": \"\","), std::string::npos);
}

// createSubPackageObjects leaves out pod files without a path, so the object is built by hand
// here. The copy then fails on the empty path, which is why the message has gaps where a path
// would stand.
TEST_F(ResourceSubPackages, MissingPodFileEndsTheRunAtItsCopy) {
  const std::vector<ObjectInfo> objects = {{"", "kubectl -n prod get pod web-0 -o yaml"}};
  EXPECT_TRUE(diagsnap::wrapper::testing::failedWith(createAndPopulateSubPackage(objects, "pod-Info", render_),
                                                     "Error reading file: , error: open : no such file or directory"));
}
