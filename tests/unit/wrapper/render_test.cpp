/*
 * Runs Wrap from end to end on collected archives built with the host's tar, and checks the
 * package, the log, the status records and the error lines, along with the path and verification
 * helpers. The usual course of a test is to write a tree, pack it, which deletes the tree, run
 * Wrap, unpack the result and read it back. Each fixture test has its own scratch directory, and
 * whether tmp_run is left there tells if Wrap cleaned up. Expected names and counts follow from
 * the tree builders, so a change to a builder reaches the tests that use it.
 */
#include "wrapper/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/unit/wrapper/test_support.h"
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>

#include "common/process.h"
#include "wrapper/settings.h"
#include "wrapper/subpackage_name.h"
#include "wrapper/wrap.h"
#include "wrapper/wrap_paths.h"

namespace fs = std::filesystem;
using namespace diagsnap::wrapper;
using diagsnap::wrapper::testing::readFile;
using diagsnap::wrapper::testing::writeFile;

namespace {

// Has 64 digits, so the manifest's shortened form, the first twelve "0123456789ab", can be told
// from the whole.
const std::string kLongID = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Compared byte for byte after packaging, so its spacing and final newline matter.
const std::string kStatusRecord = "{\"outcome\": \"complete\", \"counts\": {}}\n";

// The host's tar, as the collector and the snapshot tool use it.
void tarGz(const std::string& archive, const std::string& directory, const std::vector<std::string>& members) {
  // With -C the member names are relative to the directory, and they are packed in the order
  // given, which the damaged-archive test depends on. A failed ASSERT here leaves only this
  // helper; the calling test goes on.
  diagsnap::SpawnRequest request;
  request.argv = {"tar", "-czf", archive, "-C", directory};
  request.argv.insert(request.argv.end(), members.begin(), members.end());
  request.search_path = true;
  auto run = diagsnap::RunProcess(request);
  ASSERT_TRUE(run.has_value() && run->Succeeded()) << "tar -czf " << archive;
}

// tar's -C needs an existing directory, hence the create step. Unpacking adds to whatever is there
// already, so a test that unpacks twice must clear the directory in between.
void untarGz(const std::string& archive, const std::string& directory) {
  fs::create_directories(directory);
  diagsnap::SpawnRequest request;
  request.argv = {"tar", "-xzf", archive, "-C", directory};
  request.search_path = true;
  auto run = diagsnap::RunProcess(request);
  ASSERT_TRUE(run.has_value() && run->Succeeded()) << "tar -xzf " << archive;
}

// Lists one level, files and directories alike. Directory order is unspecified, so the names are
// sorted by byte value, and expected lists must follow that: "diagsnap-status.json" comes before
// "diagsnap.log" because '-' is less than '.'.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A scratch directory in which each test builds collected archives and runs Wrap.
class Rendering : public ::testing::Test {
 protected:
  // mkdtemp overwrites the X's in place and returns a pointer to the same buffer, so the pattern
  // must be a writable array, and root_ takes a copy before it goes out of scope.
  void SetUp() override {
    char pattern[] = "/tmp/render_test_XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A snapshot archive as the in-container tool leaves it, with or without its
  // commands directory.
  void writeSnapshot(const std::string& archive, bool withCommands) {
    // Every call uses this one tree, so it is cleared first; otherwise the commands directory of
    // an earlier call would slip into a snapshot meant to have none. The directory that receives
    // the archive must exist already, as tar does not create it; callers write a container log
    // there beforehand.
    const std::string tree = root_ + "/snapshot-tree";
    fs::remove_all(tree);
    writeFile(tree + "/diagsnap/manifest.json", "{}");
    writeFile(tree + "/diagsnap/filesystem/etc/app.conf", "conf");
    if (withCommands) writeFile(tree + "/diagsnap/commands/abc/0/out", "ps output");
    tarGz(archive, tree, {"diagsnap"});
  }

  // The bare minimum of a collected tree: run log, cluster-info, empty objs.
  std::string writeEmptyCollection(const std::string& name = "work") {
    const std::string work = root_ + "/" + name;
    writeFile(work + "/diagsnap.log", "collector log\n");
    writeFile(work + "/cluster-info", "");
    fs::create_directories(work + "/objs");
    return work;
  }

  // One namespace, one pod and five containers covering every container case;
  // "app" restarted.
  std::string writeFullCollection() {
    // The cases are: app has everything, bare has no snapshot, noid has no status entry, nocmd has
    // a snapshot without commands, and short has an ID of fewer than twelve characters.
    const std::string work = writeEmptyCollection();
    writeFile(work + "/objs/nodes.yaml", "nodes");
    writeFile(work + "/ns-a/objs/services.describe", "svc");
    const std::string pod = work + "/ns-a/web-0";
    writeFile(pod + "/web-0.describe", "describe");
    // "noid" is missing from this status list, so neither an ID nor an image is known for it.
    writeFile(pod + "/web-0.yaml",
              "status:\n  containerStatuses:\n"
              "  - {name: app, image: repo/app:1.0, containerID: 'containerd://" + kLongID + "'}\n"
              "  - {name: bare, image: repo/bare:1, containerID: 'containerd://" + kLongID + "'}\n"
              "  - {name: nocmd, image: repo/nocmd:1, containerID: 'containerd://" + kLongID + "'}\n"
              "  - {name: short, image: repo/short:2, containerID: 'docker://abcde'}\n");
    // Each log names its container, so a log packaged under the wrong sub-package would show.
    for (const char* c : {"app", "bare", "noid", "nocmd", "short"}) {
      writeFile(pod + "/" + c + "/" + c + ".log", std::string("log of ") + c);
    }
    writeFile(pod + "/app/app.previous.log", "log of app before it restarted");
    writeSnapshot(pod + "/app/diagsnap.tar.gz", true);
    writeSnapshot(pod + "/noid/diagsnap.tar.gz", true);
    writeSnapshot(pod + "/short/diagsnap.tar.gz", true);
    writeSnapshot(pod + "/nocmd/diagsnap.tar.gz", false);
    writeFile(work + "/diagsnap-status.json", kStatusRecord);
    return work;
  }

  // Packs a work directory the way the collector does: members from "./".
  std::string packCollection(const std::string& work, const std::string& archiveName = "run.tar.gz") {
    // The archive lies outside the work directory, so tar does not try to pack its own output.
    // Removing the tree afterwards leaves Wrap nothing but the archive to read and frees the
    // directory name for another round.
    const std::string archive = root_ + "/" + archiveName;
    tarGz(archive, work, {"."});
    fs::remove_all(work);
    return archive;
  }

  // Runs Wrap and gives what it logged.
  std::string wrapLogged(const std::string& src, const std::string& dest = "", const std::string& tmp = "") {
    ::testing::internal::CaptureStderr();
    // gtest allows one stderr capture at a time, so callers must not have one open. The error line
    // is evaluated only if the expectation fails, and the log is returned even then.
    const Outcome<> wrapped = Wrap(src, dest, tmp);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(wrapped) << wrapped.error().line;
    return log;
  }

  // Absolute and without a trailing slash; tests append "/name" to it.
  std::string root_;
};

}  // namespace

// Both extensions come off, so run.tar.gz gives "run", and the temporary directory becomes
// tmp_run. The Triage_ prefix keeps the default destination apart from the source beside it.
TEST(DeriveWrapPaths, DefaultsBesideTheSource) {
  auto p = deriveWrapPaths("/data/run.tar.gz", "", "");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->absoluteSource, "/data/run.tar.gz");
  EXPECT_EQ(p->destination, "/data/Triage_run.tar.gz");
  EXPECT_EQ(p->baseFileName, "run.tar.gz");
  EXPECT_EQ(p->baseFileNameWithoutExt, "run");
  EXPECT_EQ(p->tempDirectory, "/data/tmp_run");
  EXPECT_EQ(p->basePath, "/data/tmp_run/tmp_diagsnap");
  // The package root is one more "diagsnap" directory inside this one, which is why later tests
  // look under tmp_run/diagsnap/diagsnap, while the finished archive has a single top-level
  // "diagsnap".
  EXPECT_EQ(p->renderPath, "/data/tmp_run/diagsnap");
}

TEST(DeriveWrapPaths, GivenPathsAndRelativeOnes) {
  // Relative paths are resolved against the working directory, which differs with where the tests
  // are started, so it is read at run time.
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string src, dest, tmp;
    // A given temporary directory only replaces the parent: /scratch becomes /scratch/tmp_run, and
    // the destination stays beside the source. "." and ".." are folded away, so
    // /data/./x/../run.tar.gz is /data/run.tar.gz. A relative destination goes by the working
    // directory even when the source is in /data.
    std::string absoluteSource, destination, tempDirectory;
  } cases[] = {
      {"/data/run.tar.gz", "", "/scratch", "/data/run.tar.gz", "/data/Triage_run.tar.gz", "/scratch/tmp_run"},
      {"/data/./x/../run.tar.gz", "/out/final.tar.gz", "", "/data/run.tar.gz", "/out/final.tar.gz", "/data/tmp_run"},
      {"in/run.tar.gz", "", "", cwd + "/in/run.tar.gz", cwd + "/in/Triage_run.tar.gz", cwd + "/in/tmp_run"},
      {"/data/run.tar.gz", "out/final.tar.gz", "", "/data/run.tar.gz", cwd + "/out/final.tar.gz", "/data/tmp_run"},
  };
  for (const auto& c : cases) {
    auto p = deriveWrapPaths(c.src, c.dest, c.tmp);
    ASSERT_TRUE(p.has_value()) << c.src;
    EXPECT_EQ(p->absoluteSource, c.absoluteSource) << c.src;
    EXPECT_EQ(p->destination, c.destination) << c.src << " " << c.dest;
    EXPECT_EQ(p->tempDirectory, c.tempDirectory) << c.src << " " << c.tmp;
  }
}

TEST_F(Rendering, VerifiedSubpackageTestsExistenceOnly) {
  // In "odd-kinds" the manifest is a directory and commands is a file, and it still passes,
  // because only the presence of the two names counts.
  struct Case {
    const char* name;
    bool manifestAsDir, hasManifest, hasCommands, commandsAsFile, verified;
    // A null line means that nothing may be logged.
    const char* line;
  } cases[] = {
      {"both", false, true, true, false, true, nullptr},
      {"odd-kinds", true, true, true, true, true, nullptr},
      {"no-manifest", false, false, true, false, false, "Command manifest.json doesn't exist for dir: "},
      {"no-commands", false, true, false, false, false, "Command output folder doesn't exist for dir: "},
  };
  for (const auto& c : cases) {
    const std::string dir = root_ + "/" + c.name;
    // The inner diagsnap directory exists in every case, so a rejection can come only from the
    // missing child. The case name serves as directory name and keeps the cases apart.
    fs::create_directories(dir + "/diagsnap");
    if (c.hasManifest) {
      if (c.manifestAsDir) fs::create_directories(dir + "/diagsnap/manifest.json");
      else writeFile(dir + "/diagsnap/manifest.json", "{}");
    }
    if (c.hasCommands) {
      if (c.commandsAsFile) writeFile(dir + "/diagsnap/commands", "");
      else fs::create_directories(dir + "/diagsnap/commands");
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(verifiedSubpackage(dir), c.verified) << c.name;
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (c.line) {
      // Matches only the end, as the logger puts its own prefix before the message.
      EXPECT_TRUE(log.ends_with(std::string(c.line) + dir + ", ignore\n")) << log;
    } else {
      EXPECT_EQ(log, "") << c.name;
    }
  }
}

TEST_F(Rendering, WrapBuildsThePackageAndRemovesTheTemporaryDirectory) {
  const std::string archive = packCollection(writeFullCollection());
  const std::string log = wrapLogged(archive);

  const std::string final = root_ + "/Triage_run.tar.gz";
  // Success removes the temporary directory; the failure test at the end checks that it is kept
  // otherwise.
  EXPECT_FALSE(fs::exists(root_ + "/tmp_run"));
  EXPECT_TRUE(log.ends_with(" Final Archive for Triage created at: " + final + "\n")) << log;
  EXPECT_NE(log.find(" Cleaning up Temp Directory: " + root_ + "/tmp_run\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Render Path is: " + root_ + "/tmp_run/diagsnap\n"), std::string::npos) << log;

  const std::string out = root_ + "/unpacked";
  untarGz(final, out);
  EXPECT_EQ(namesIn(out), std::vector<std::string>{"diagsnap"});
  const std::string pkg = out + "/diagsnap";
  // The raw collected tree (cluster-info, objs and ns-a) is not copied to the package root; its
  // content arrives through the sub-packages.
  EXPECT_EQ(namesIn(pkg), (std::vector<std::string>{"diagsnap-status.json", "diagsnap.log", "manifest.json",
                                                     "subpackage-logs", "subpackages", "wrapper-status.json"}));
  EXPECT_EQ(readFile(pkg + "/diagsnap.log"), "collector log\n");
  EXPECT_EQ(readFile(pkg + "/diagsnap-status.json"), kStatusRecord);
  const auto wrapperStatus = nlohmann::json::parse(readFile(pkg + "/wrapper-status.json"));
  // Taken over from the collector's record; a collection without that record gives null here.
  EXPECT_EQ(wrapperStatus["outcome"], "complete");
  EXPECT_EQ(wrapperStatus["skipped"], nlohmann::json::array());
  // The summary comes before the package's path, which stays the last line.
  const std::vector<std::string> lines = diagsnap::wrapper::testing::logMessages(log);
  // Keeps the iterator end() - 4 below within the vector. The range compared is the three lines
  // before the last one.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end() - 1),
            (std::vector<std::string>{"Collection outcome: complete",
                                      "Skipped parts: 0 container logs, 0 pod files, 0 snapshots, 0 archive entries",
                                      "Cleaning up Temp Directory: " + root_ + "/tmp_run"}));
  // All five containers get a directory, even bare without a snapshot and nocmd with an incomplete
  // one; only the manifest leaves those two out.
  EXPECT_EQ(namesIn(pkg + "/subpackages"),
            (std::vector<std::string>{"cluster-Info", "namespace-Info", "ns-a__web-0__app", "ns-a__web-0__bare",
                                      "ns-a__web-0__nocmd", "ns-a__web-0__noid", "ns-a__web-0__short", "pod-Info"}));
  // Nine logs: three for the resource sub-packages, five current container logs and the previous
  // one of app, which gets a name of its own so that it cannot overwrite the current log.
  EXPECT_EQ(namesIn(pkg + "/subpackage-logs"),
            (std::vector<std::string>{"cluster-Info.log", "namespace-Info.log", "ns-a__web-0__app.log",
                                      "ns-a__web-0__app.previous.log", "ns-a__web-0__bare.log",
                                      "ns-a__web-0__nocmd.log", "ns-a__web-0__noid.log", "ns-a__web-0__short.log",
                                      "pod-Info.log"}));
  EXPECT_EQ(readFile(pkg + "/subpackage-logs/ns-a__web-0__bare.log"), "log of bare");
  EXPECT_EQ(readFile(pkg + "/subpackage-logs/ns-a__web-0__app.log"), "log of app");
  EXPECT_EQ(readFile(pkg + "/subpackage-logs/ns-a__web-0__app.previous.log"), "log of app before it restarted");

  // The snapshot is unpacked unchanged; one without commands keeps its content.
  EXPECT_EQ(readFile(pkg + "/subpackages/ns-a__web-0__app/diagsnap/commands/abc/0/out"), "ps output");
  EXPECT_EQ(readFile(pkg + "/subpackages/ns-a__web-0__nocmd/diagsnap/filesystem/etc/app.conf"), "conf");
  EXPECT_TRUE(fs::is_empty(pkg + "/subpackages/ns-a__web-0__bare"));
  // The single complaint is about nocmd. A container that has no snapshot at all, like bare, is
  // not reported.
  EXPECT_EQ(countOf(log, ", ignore\n"), 1u) << log;
  EXPECT_NE(log.find("Command output folder doesn't exist for dir: " + root_ +
                     "/tmp_run/diagsnap/diagsnap/subpackages/ns-a__web-0__nocmd, ignore\n"),
            std::string::npos);

  // Entries: resources first, then the verified containers in model order.
  const std::string manifest = readFile(pkg + "/manifest.json");
  // Positions in the raw text stand for the order of the entries; the closing quote in the pattern
  // keeps a name from matching a longer one.
  std::vector<size_t> order;
  for (const char* name : {"cluster-Info", "namespace-Info", "pod-Info", "ns-a__web-0__app", "ns-a__web-0__noid",
                           "ns-a__web-0__short"}) {
    const size_t at = manifest.find("\"name\": \"" + std::string(name) + "\"");
    // Must stop the test here: npos is the largest size_t, so a missing last name would still look
    // sorted.
    ASSERT_NE(at, std::string::npos) << name;
    order.push_back(at);
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(manifest.find("__bare\""), std::string::npos);
  EXPECT_EQ(manifest.find("__nocmd\""), std::string::npos);
  // The resource entries belong to no container and share one fixed ID.
  EXPECT_EQ(countOf(manifest, "\"id\": \"" + std::string(kResourceContainerID) + "\""), 3u);
  EXPECT_EQ(countOf(manifest, "\"name\": \"ns-a__web-0__app\",\n         \"id\": \"0123456789ab\",\n"
                              "         \"image\": \"repo/app:1.0\",\n"),
            1u);
  EXPECT_EQ(countOf(manifest, "\"name\": \"ns-a__web-0__short\",\n         \"id\": \"abcde\",\n"), 1u);
  // With no status entry, the id and image fields are left out rather than written empty, so
  // package_log follows the name directly.
  EXPECT_EQ(countOf(manifest, "\"name\": \"ns-a__web-0__noid\",\n         \"package_log\": "
                              "\"subpackage-logs/ns-a__web-0__noid.log\"\n"),
            1u);
  // Three resource entries plus app and short make 5; noid adds none.
  EXPECT_EQ(countOf(manifest, "\"id\": "), 5u);
  // The previous log is in the package, but the manifest does not mention it.
  EXPECT_EQ(manifest.find("previous"), std::string::npos);
  EXPECT_EQ(countOf(manifest, "\"stop\": \"0001-01-01T00:00:00Z\""), 3u);  // the three resource entries
  // Checked as text, not parsed, because the field order, the three-space indent and the absence
  // of a final newline are part of what is expected.
  EXPECT_TRUE(manifest.starts_with("{\n   \"version\": \"4.0.0\",\n")) << manifest;
  EXPECT_TRUE(manifest.ends_with("   \"product_info\": {\n      \"product\": \"NIMBUS QGX\",\n"
                                 "      \"version\": \"2022.0.0.1.0\",\n      \"build\": \"0.1.0\"\n   }\n}"))
      << manifest;
}

TEST_F(Rendering, EmptyModelStillGivesAPackageRoot) {
  const std::string archive = packCollection(writeEmptyCollection());
  // The log is not needed here, but the helper still checks that Wrap succeeded.
  wrapLogged(archive);

  const std::string out = root_ + "/unpacked";
  untarGz(root_ + "/Triage_run.tar.gz", out);
  const std::string pkg = out + "/diagsnap";
  // Without the collector's record the package has the wrapper's alone.
  EXPECT_EQ(namesIn(pkg), (std::vector<std::string>{"diagsnap.log", "manifest.json", "subpackage-logs", "subpackages",
                                                     "wrapper-status.json"}));
  EXPECT_EQ(nlohmann::json::parse(readFile(pkg + "/wrapper-status.json"))["outcome"], nullptr);
  // fs::is_empty throws on a missing path, so this also requires both directories to exist.
  EXPECT_TRUE(fs::is_empty(pkg + "/subpackages"));
  EXPECT_TRUE(fs::is_empty(pkg + "/subpackage-logs"));
  const std::string manifest = readFile(pkg + "/manifest.json");
  // With no sub-packages the key is absent, not an empty list: filesystem_dir is followed at once
  // by product_info.
  EXPECT_EQ(manifest.find("\"packages\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("   \"filesystem_dir\": \"filesystem\",\n   \"product_info\": {\n"), std::string::npos);
}

TEST_F(Rendering, StaleRenderDirectoryIsRemovedAndGivenPathsAreUsed) {
  const std::string archive = packCollection(writeEmptyCollection());
  const std::string scratch = root_ + "/scratch";
  // Lies exactly where Wrap will build the package when given this scratch directory, like the
  // remains of an interrupted run. If they were not cleared first, these files would end up in the
  // new archive.
  writeFile(scratch + "/tmp_run/diagsnap/diagsnap/subpackages/old__pod__c/stale", "stale");
  writeFile(scratch + "/tmp_run/diagsnap/diagsnap/subpackage-logs/old__pod__c.log", "stale");
  const std::string dest = root_ + "/out/final.tar.gz";
  // Wrap does not create the destination's directory; the failure test shows the error when it is
  // missing.
  fs::create_directories(root_ + "/out");

  const std::string log = wrapLogged(archive, dest, scratch);

  EXPECT_TRUE(log.ends_with(" Final Archive for Triage created at: " + dest + "\n")) << log;
  EXPECT_FALSE(fs::exists(scratch + "/tmp_run"));
  // Only the tmp_run inside goes; the directory the caller named stays.
  EXPECT_TRUE(fs::exists(scratch));
  EXPECT_FALSE(fs::exists(root_ + "/Triage_run.tar.gz"));
  const std::string out = root_ + "/unpacked";
  untarGz(dest, out);
  EXPECT_TRUE(fs::is_empty(out + "/diagsnap/subpackages"));
  EXPECT_TRUE(fs::is_empty(out + "/diagsnap/subpackage-logs"));
}

TEST_F(Rendering, RelativeDestinationLandsInTheWorkingDirectory) {
  const std::string archive = packCollection(writeEmptyCollection());
  // The working directory belongs to the whole process, so it is put back before the checks.
  // Otherwise later tests would run in a directory that TearDown deletes.
  const fs::path saved = fs::current_path();
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  const std::string log = wrapLogged("run.tar.gz", "final.tar.gz", "");
  ASSERT_EQ(::chdir(saved.c_str()), 0);

  EXPECT_TRUE(fs::exists(root_ + "/final.tar.gz"));
  // Relative arguments are logged as absolute paths.
  EXPECT_TRUE(log.ends_with(" Final Archive for Triage created at: " + root_ + "/final.tar.gz\n")) << log;
  EXPECT_FALSE(fs::exists(root_ + "/tmp_run"));
}

// The noise fills 256 KiB and hardly compresses, so the last 4096 bytes of the archive fall inside
// that entry. Cutting them off damages the noise alone and leaves the three members before it
// intact.
TEST_F(Rendering, DamagedCollectedArchiveIsPackagedAsFarAsItUnpacks) {
  const std::string work = writeEmptyCollection();
  std::string noise(256 * 1024, '\0');
  uint32_t x = 12345;
  // A fixed seed gives the same bytes on each run. The unsigned product wraps at 32 bits by
  // definition, and the top byte is used because the low bits of such a generator repeat quickly.
  for (auto& b : noise) b = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  writeFile(work + "/zz-noise.bin", noise);
  const std::string archive = root_ + "/run.tar.gz";
  // Members are listed by name to put the noise last; packing "." as packCollection does would
  // leave their order to the directory listing.
  tarGz(archive, work, {"./diagsnap.log", "./cluster-info", "./objs", "./zz-noise.bin"});
  fs::resize_file(archive, fs::file_size(archive) - 4096);

  const std::string log = wrapLogged(archive);

  EXPECT_NE(log.find(" Collected archive is damaged, packaging what could be unpacked: "), std::string::npos) << log;
  EXPECT_NE(log.find(" Archive entry cut short, dropped: ./zz-noise.bin\n"), std::string::npos) << log;
  const std::vector<std::string> lines = diagsnap::wrapper::testing::logMessages(log);
  EXPECT_THAT(lines, ::testing::Contains("Collection outcome: damaged"));
  // The summary names the run log only when it was skipped, so that part is absent here and
  // present in the run-log test.
  EXPECT_THAT(lines, ::testing::Contains("Skipped parts: 0 container logs, 0 pod files, 0 snapshots, 1 archive entries"));
  const std::string out = root_ + "/unpacked";
  untarGz(root_ + "/Triage_run.tar.gz", out);
  EXPECT_EQ(readFile(out + "/diagsnap/diagsnap.log"), "collector log\n");
  const auto status = nlohmann::json::parse(readFile(out + "/diagsnap/wrapper-status.json"));
  // This tree has no collector's record, which alone would give null; the damage sets the outcome,
  // yet Wrap still succeeds.
  EXPECT_EQ(status["outcome"], "damaged");
  EXPECT_EQ(status["skipped"].size(), 1u);
  EXPECT_EQ(status["skipped"][0]["kind"], "archive-entry");
  EXPECT_EQ(status["skipped"][0]["part"], "./zz-noise.bin");
}

// An archive cut before the run log (the collector packs it wherever its
// directory listing puts it) still packages what it holds: the log is a skipped
// part, and the package is whole without it.
TEST_F(Rendering, RunLogThatIsNotThereOrNoFileIsSkipped) {
  struct Case {
    const char* label;
    // Alters the work tree before it is packed.
    std::function<void(const std::string& work)> change;
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", [](const std::string& work) { fs::remove(work + "/diagsnap.log"); },
       "Run log diagsnap.log was not collected; the package has none", "not collected"},
      {"a directory",
       [](const std::string& work) {
         // The file has to go first so that a directory can take its name.
         fs::remove(work + "/diagsnap.log");
         writeFile(work + "/diagsnap.log/inside", "not the log");
       },
       "Run log diagsnap.log cannot be read, skipped: not a regular file", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string work = writeEmptyCollection();
    // The pod has a description but no YAML, which accounts for the "1 pod files" in the summary
    // expected below.
    writeFile(work + "/ns-a/web-0/web-0.describe", "describe");
    writeFile(work + "/ns-a/web-0/app/app.log", "log of app");
    c.change(work);
    const std::string log = wrapLogged(packCollection(work));

    const std::vector<std::string> lines = diagsnap::wrapper::testing::logMessages(log);
    EXPECT_THAT(lines, ::testing::Contains(c.line)) << log;
    EXPECT_THAT(lines, ::testing::Contains(
                           "Skipped parts: 0 container logs, 1 pod files, 0 snapshots, 0 archive entries, 1 run log"));
    const std::string out = root_ + "/unpacked";
    untarGz(root_ + "/Triage_run.tar.gz", out);
    const std::string pkg = out + "/diagsnap";
    EXPECT_EQ(namesIn(pkg),
              (std::vector<std::string>{"manifest.json", "subpackage-logs", "subpackages", "wrapper-status.json"}));
    EXPECT_EQ(readFile(pkg + "/subpackage-logs/ns-a__web-0__app.log"), "log of app");
    const auto manifest = nlohmann::json::parse(readFile(pkg + "/manifest.json"));
    EXPECT_EQ(manifest["package_type"], "root");
    // The cluster-wide files are empty and app has no snapshot, so pod-Info is the first entry.
    EXPECT_EQ(manifest["packages"][0]["name"], "pod-Info");
    const auto status = nlohmann::json::parse(readFile(pkg + "/wrapper-status.json"));
    EXPECT_EQ(status["counts"]["run_logs"], 1);
    // The run log is recorded ahead of the missing pod YAML, so it is the first entry.
    EXPECT_EQ(status["skipped"].front(),
              nlohmann::json({{"kind", "run-log"}, {"part", "diagsnap.log"}, {"reason", c.reason}}));
    // Both cases share one root: files left from the first would mix with the second's, and an old
    // package could pass for a new one.
    fs::remove_all(out);
    fs::remove(root_ + "/Triage_run.tar.gz");
  }
}

// What a run stopped early or a command cut off leaves: each gap costs its own
// part only, with one line, and the rest is packaged.
TEST_F(Rendering, PartialTreeIsPackagedWithWhatItHolds) {
  const std::string work = writeEmptyCollection();
  const std::string pod = work + "/ns-a/web-0";
  writeFile(pod + "/web-0.describe", "describe");
  // The braces and list never close, so the YAML does not parse and the status of the whole pod is
  // lost, not just of this container.
  writeFile(pod + "/web-0.yaml", "status:\n  containerStatuses:\n  - {name: app, image: repo/a");  // cut off
  writeFile(pod + "/app/app.previous.log", "log before the restart");
  writeSnapshot(pod + "/app/diagsnap.tar.gz", true);
  // 253 characters is the longest pod name Kubernetes allows, and it fits as a directory name. The
  // sub-package name does not: 6 + 253 + 6 = 265 characters, over the usual limit of 255 bytes for
  // a file name.
  const std::string longPod(253, 'p');
  const std::string longName = "ns-a__" + longPod + "__side";
  writeFile(work + "/ns-a/" + longPod + "/side/side.log", "log of side");
  writeSnapshot(work + "/ns-a/" + longPod + "/side/diagsnap.tar.gz", true);
  // Worked out with the same function as the wrapper's naming, so this test checks that the short
  // name is used consistently, not what it looks like.
  const std::string shortName = containerSubpackageName("ns-a", longPod, "side").value().file;
  const std::string log = wrapLogged(packCollection(work));

  const std::vector<std::string> lines = diagsnap::wrapper::testing::logMessages(log);
  for (const std::string& line :
       {std::string("Pod YAML of ns-a/web-0 cannot be read, skipped: "), std::string("Container log of ns-a/web-0/app was not collected"),
        "Sub-package name " + longName + " is too long for a file name, shortened to " + shortName}) {
    // Compares only the start, since the YAML line goes on with the reason.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(line); }))
        << line << "\n" << log;
  }
  const std::string out = root_ + "/unpacked";
  untarGz(root_ + "/Triage_run.tar.gz", out);
  const std::string pkg = out + "/diagsnap";
  // The previous log is never passed off as the current one.
  EXPECT_EQ(namesIn(pkg + "/subpackage-logs"),
            (std::vector<std::string>{shortName + ".log", "ns-a__web-0__app.previous.log", "pod-Info.log"}));
  EXPECT_EQ(readFile(pkg + "/subpackage-logs/" + shortName + ".log"), "log of side");
  EXPECT_EQ(readFile(pkg + "/subpackages/" + shortName + "/diagsnap/commands/abc/0/out"), "ps output");

  const auto manifest = nlohmann::json::parse(readFile(pkg + "/manifest.json"));
  std::map<std::string, nlohmann::json> entries;
  for (const auto& entry : manifest["packages"]) entries[entry["name"]] = entry;
  // Two containers and pod-Info. The count comes before the lookups because operator[] adds a null
  // entry for a missing name, and contains() on null is false, which would satisfy the checks
  // below.
  ASSERT_EQ(entries.size(), 3u) << manifest.dump(1);
  EXPECT_FALSE(entries["ns-a__web-0__app"].contains("package_log"));
  EXPECT_FALSE(entries["ns-a__web-0__app"].contains("id"));  // the pod's status is unknown
  // The manifest keeps the full name for the reader, while the path and the log use the shortened
  // one that exists on disk.
  EXPECT_EQ(entries[longName]["path"], "subpackages/" + shortName + ".tar.gz");
  EXPECT_EQ(entries[longName]["package_log"], "subpackage-logs/" + shortName + ".log");
  const auto pods = nlohmann::json::parse(readFile(pkg + "/subpackages/pod-Info/diagsnap/manifest.json"));
  // Only web-0 has a description; the pod with the long name adds no command.
  ASSERT_EQ(pods["commands"].size(), 1u);
  EXPECT_EQ(pods["commands"][0]["name"], "kubectl -n ns-a describe pod web-0");

  const auto status = nlohmann::json::parse(readFile(pkg + "/wrapper-status.json"));
  std::vector<std::string> skipped;
  for (const auto& part : status["skipped"]) skipped.push_back(part["kind"].get<std::string>() + " " + part["part"].get<std::string>());
  // The YAML of web-0 is unreadable and that of the long-named pod is absent; both are recorded
  // under the same kind.
  EXPECT_THAT(skipped, ::testing::UnorderedElementsAre("pod-yaml ns-a/web-0", "container-log ns-a/web-0/app",
                                                        "pod-yaml ns-a/" + longPod, "pod-description ns-a/" + longPod));
  EXPECT_EQ(status["shortened_names"], nlohmann::json::parse(R"([{"name": ")" + longName + R"(", "shortened": ")" +
                                                             shortName + R"("}])"));
}

TEST_F(Rendering, FailuresKeepTheTemporaryDirectory) {
  using diagsnap::wrapper::testing::failedWith;
  // This file exists and fails only by its suffix, while missing.tar.gz has the right suffix but
  // does not exist; both get the same message.
  writeFile(root_ + "/run.tgz", "");
  EXPECT_TRUE(failedWith(Wrap(root_ + "/run.tgz", "", ""), "Source File does not exist or not a .tar.gz file"));
  EXPECT_TRUE(failedWith(Wrap(root_ + "/missing.tar.gz", "", ""), "Source File does not exist or not a .tar.gz file"));

  const std::string archive = packCollection(writeEmptyCollection());
  // The directory is missing on purpose: the package is built in full, and only the last step,
  // writing the archive, fails.
  const std::string dest = root_ + "/no-such-dir/final.tar.gz";
  ::testing::internal::CaptureStderr();
  // Calls Wrap directly, because wrapLogged expects success.
  const Outcome<> failed = Wrap(archive, dest, "");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  // The archive is first opened under a ".partial-" name beside the destination, so the error
  // names that file; the rest of its name is left open here.
  EXPECT_TRUE(failed.error().line.starts_with("Not able to create Final Archive: " + dest + ", Error: open " + dest +
                                              ".partial-"))
      << failed.error().line;
  EXPECT_TRUE(failed.error().line.ends_with(": no such file or directory\n")) << failed.error().line;
  // The finished package tree survives the failure and can still be used.
  EXPECT_TRUE(fs::exists(root_ + "/tmp_run/diagsnap/diagsnap/manifest.json"));

  // Inside the temporary directory the archive would be removed with it after a "successful" run.
  for (const std::string& inside : {root_ + "/tmp_run/final.tar.gz", root_ + "//tmp_run/./final.tar.gz",
                                    root_ + "/tmp_run", root_ + "/tmp_run.lock"}) {
    // Covers a file inside, the same file spelled with "//" and "/./", the directory itself, and
    // tmp_run.lock beside it. Paths are compared in normalised form, but the message repeats the
    // destination as it was given.
    EXPECT_TRUE(failedWith(Wrap(archive, inside, ""),
                           "Destination file must lie outside the temporary directory: " + inside));
  }
  // The rule follows a temporary directory given by the caller too, and the trailing slash on it
  // makes no difference.
  EXPECT_TRUE(failedWith(Wrap(archive, root_ + "/t/tmp_run/final.tar.gz", root_ + "/t/"),
                         "Destination file must lie outside the temporary directory: " + root_ +
                             "/t/tmp_run/final.tar.gz"));
}
