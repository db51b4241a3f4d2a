// Files and trees redacted in place, with real faults: a read-only file system
// and a full one (small tmpfs mounts; skipped where mounting is not allowed).

#include "common/redact_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/collected_tree.h"
#include "common/redact_report.h"
#include "common/redact_tree.h"
#include "tests/unit/common/redact_test_support.h"

namespace {

using namespace diagsnap::redact;
using diagsnap::redact::testing::Build;
using diagsnap::redact::testing::Default;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

class RedactFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "redact-file-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    root = pattern;
  }
  void TearDown() override {
    for (const auto& mount : mounts) ::umount2(mount.c_str(), MNT_DETACH);
    fs::remove_all(root);
  }
  // A tmpfs of `kib` KiB at root/name; false where mounting is not allowed.
  bool MountTmpfs(const std::string& name, int kib) {
    const std::string dir = root + "/" + name;
    fs::create_directories(dir);
    const std::string options = "size=" + std::to_string(kib) + "k";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts.push_back(dir);
    return true;
  }
  std::string root;
  std::vector<std::string> mounts;
};

TEST_F(RedactFileTest, MasksInPlaceKeepingTheModeAndLeavingNoTemporaryFile) {
  const std::string path = root + "/app.log";
  WriteAll(path, "user=bob password=hunter2\nno final newline token: t0k");
  ::chmod(path.c_str(), 0640);
  const auto redacted = RedactFile(Default(), path);
  ASSERT_TRUE(redacted.has_value()) << redacted.error();
  EXPECT_TRUE(redacted->rewritten);
  EXPECT_EQ(redacted->counts, (RuleCounts{{"secret_assignment", 2}}));
  EXPECT_EQ(ReadAll(path), "user=bob password=[REDACTED]\nno final newline token: [REDACTED]");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  EXPECT_THAT(Names(root), ElementsAre("app.log"));
}

TEST_F(RedactFileTest, AFileWithNothingToMaskIsOnlyRead) {
  for (const char* text : {"", "plain text\nwithout secrets", "\n\n"}) {
    const std::string path = root + "/plain.txt";
    WriteAll(path, text);
    struct stat before {
    }, after{};
    ::stat(path.c_str(), &before);
    const auto redacted = RedactFile(Default(), path);
    ASSERT_TRUE(redacted.has_value()) << redacted.error();
    EXPECT_FALSE(redacted->rewritten);
    EXPECT_TRUE(redacted->counts.empty());
    ::stat(path.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(ReadAll(path), text);
  }
}

TEST_F(RedactFileTest, TinyReadsGiveWhatTheWholeTextGives) {
  const std::string text = "a\n" + std::string(5000, 'x') +
                           " key AKIAIOSFODNN7EXAMPLE\nenv:\n- name: DB_PASSWORD\n  value: s\n"
                           "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\nlast password=p";
  const RedactedText expected = Default().Redact(text);
  RedactorOptions options;
  options.limits = {7, 256, 64};
  const auto tiny = Build(options);
  const std::string path = root + "/mixed.log";
  WriteAll(path, text);
  const auto redacted = RedactFile(*tiny, path);
  ASSERT_TRUE(redacted.has_value()) << redacted.error();
  EXPECT_EQ(ReadAll(path), expected.text);
  EXPECT_EQ(redacted->counts, expected.counts);
}

TEST_F(RedactFileTest, AHundredMegabytesPassWithFlatMemory) {
  const std::string path = root + "/big.log";
  constexpr int kBlocks = 100;
  {
    std::ofstream out(path, std::ios::binary);
    std::string block;
    while (block.size() < (size_t{1} << 20)) block += "2024-05-01 INFO request served in 12 ms id=42\n";
    block += "2024-05-01 ERROR login failed password=hunter2 user=bob\n";
    for (int i = 0; i < kBlocks; ++i) out << block;
  }
  // Resets the peak to the current size, so the peak below is this call's.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKib("VmRSS:");
  const auto redacted = RedactFile(Default(), path);
  const long peak = StatusKib("VmHWM:");
  ASSERT_TRUE(redacted.has_value()) << redacted.error();
  EXPECT_EQ(redacted->counts, (RuleCounts{{"secret_assignment", kBlocks}}));
  EXPECT_LT(peak - before, 32 * 1024) << "KiB above the size before the call";

  std::ifstream in(path, std::ios::binary);
  std::string line;
  int masked = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.find("hunter2"), std::string::npos);
    masked += line.find("password=[REDACTED] user=bob") != std::string::npos;
  }
  EXPECT_EQ(masked, kBlocks);
}

TEST_F(RedactFileTest, AReadOnlyFileSystemLeavesTheOriginalAsItWas) {
  if (!MountTmpfs("ro", 64)) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  const std::string dir = root + "/ro";
  const std::string path = dir + "/app.log";
  WriteAll(path, "password=hunter2\n");
  ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  const auto redacted = RedactFile(Default(), path);
  ASSERT_FALSE(redacted.has_value());
  EXPECT_EQ(redacted.error(), "creating the redacted copy: read-only file system");
  EXPECT_EQ(ReadAll(path), "password=hunter2\n");
  EXPECT_THAT(Names(dir), ElementsAre("app.log"));
}

TEST_F(RedactFileTest, AFullDiskLeavesTheOriginalAsItWasAndNoTemporaryFile) {
  if (!MountTmpfs("full", 64)) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  const std::string dir = root + "/full";
  const std::string path = dir + "/app.log";
  std::string text = "token: first-line-secret\n";
  while (text.size() < 40 * 1024) text += "filler line of an application log\n";
  WriteAll(path, text);
  const auto redacted = RedactFile(Default(), path);
  ASSERT_FALSE(redacted.has_value());
  EXPECT_EQ(redacted.error(), "writing the redacted copy: no space left on device");
  EXPECT_EQ(ReadAll(path), text);
  EXPECT_THAT(Names(dir), ElementsAre("app.log"));
}

TEST_F(RedactFileTest, OnlyRegularFilesAreRead) {
  fs::create_directories(root + "/dir");
  fs::create_symlink(root + "/dir", root + "/link");
  const auto directory = RedactFile(Default(), root + "/dir");
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), "opening the file: not a regular file");
  const auto link = RedactFile(Default(), root + "/link");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error(), "opening the file: too many levels of symbolic links");
  const auto missing = RedactFile(Default(), root + "/missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "opening the file: no such file or directory");
}

TEST_F(RedactFileTest, ATreeIsRedactedAndAFileThatFailsIsDroppedAndNamed) {
  if (!MountTmpfs("tree", 160)) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  const std::string tree = root + "/tree";
  fs::create_directories(tree + "/ns1/web-0/app");
  WriteAll(tree + "/diagsnap.log", "INFO run started\n");
  WriteAll(tree + "/ns1/web-0/web-0.yaml", "env:\n- name: DB_PASSWORD\n  value: s3cr3t\n");
  WriteAll(tree + "/ns1/web-0/app/app.log", "GET /x Authorization: Bearer abcdefgh12345678\n");
  WriteAll(tree + "/ns1/web-0/app/diagsnap.tar.gz", "password=not-for-us\n");
  std::string big = "password=hunter2\n";
  while (big.size() < 100 * 1024) big += "filler line of an application log\n";
  WriteAll(tree + "/cluster-info", big);

  auto skip = [](std::string_view path) { return path.ends_with(diagsnap::tree::kSnapshotArchive); };
  const RedactionReport report = RedactTree(Default(), tree, skip, 1);

  ASSERT_EQ(report.failed.size(), 1U);
  EXPECT_EQ(report.failed[0].path, "cluster-info");
  EXPECT_EQ(report.failed[0].reason, "writing the redacted copy: no space left on device");
  EXPECT_TRUE(report.failed[0].removed);
  EXPECT_FALSE(fs::exists(tree + "/cluster-info"));
  EXPECT_TRUE(report.Partial());
  EXPECT_THAT(report.skipped, ElementsAre("ns1/web-0/app/diagsnap.tar.gz"));
  EXPECT_EQ(ReadAll(tree + "/ns1/web-0/app/diagsnap.tar.gz"), "password=not-for-us\n");
  EXPECT_EQ(ReadAll(tree + "/ns1/web-0/web-0.yaml"), "env:\n- name: DB_PASSWORD\n  value: [REDACTED]\n");
  EXPECT_EQ(report.Totals(), (RuleCounts{{"authorization_header", 1}, {"secret_env_value", 1}}));

  ASSERT_TRUE(WriteRedactionReport(tree, report).has_value());
  const auto json = nlohmann::json::parse(ReadAll(tree + "/" + diagsnap::tree::kRedactionReport));
  EXPECT_EQ(json["totals"]["total"], 2);
  EXPECT_EQ(json["totals"]["files"], 3);
  EXPECT_EQ(json["totals"]["files_changed"], 2);
  EXPECT_EQ(json["failed"][0]["path"], "cluster-info");
  EXPECT_EQ(json["files"][0]["path"], "diagsnap.log");
  EXPECT_THAT(json["not_redacted"].get<std::string>(), HasSubstr("diagsnap.tar.gz"));
  EXPECT_THAT(ReadAll(tree + "/" + diagsnap::tree::kRedactionReport), ::testing::Not(HasSubstr("s3cr3t")));
}

TEST_F(RedactFileTest, ManyThreadsRedactEveryFileOnce) {
  for (int i = 0; i < 40; ++i) {
    fs::create_directories(root + "/d" + std::to_string(i % 5));
    WriteAll(root + "/d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".log",
             std::string(i * 100, 'x') + "\ntoken=t" + std::to_string(i) + "\n");
  }
  const RedactionReport report = RedactTree(Default(), root, nullptr, 4);
  EXPECT_TRUE(report.failed.empty());
  EXPECT_EQ(report.files.size(), 40U);
  EXPECT_EQ(report.Totals(), (RuleCounts{{"secret_assignment", 40}}));
  for (const auto& file : report.files) {
    EXPECT_THAT(ReadAll(root + "/" + file.path), HasSubstr("token=[REDACTED]\n"));
  }
}

TEST(RedactionReportJson, TheLayoutHoldsCountsNeverValues) {
  RedactionReport report;
  report.rules = {"secret_env_value", "custom:2"};
  report.files = {{"z.log", {}}, {"ns1/p/p.yaml", {{"secret_env_value", 2}, {"custom:2", 1}}}};
  report.failed = {{"cluster-info", "writing the redacted copy: no space left on device", true}};
  report.skipped = {"ns1/p/c/diagsnap.tar.gz"};
  EXPECT_EQ(RedactionReportJson(report), std::string(R"({
  "rules": [
    "secret_env_value",
    "custom:2"
  ],
  "files": [
    {
      "path": "ns1/p/p.yaml",
      "masks": {
        "custom:2": 1,
        "secret_env_value": 2
      },
      "total": 3
    },
    {
      "path": "z.log",
      "masks": {},
      "total": 0
    }
  ],
  "failed": [
    {
      "path": "cluster-info",
      "reason": "writing the redacted copy: no space left on device",
      "removed": true
    }
  ],
  "skipped": [
    "ns1/p/c/diagsnap.tar.gz"
  ],
  "totals": {
    "files": 2,
    "files_changed": 1,
    "masks": {
      "custom:2": 1,
      "secret_env_value": 2
    },
    "total": 3
  },
  "not_redacted": ")") + kSnapshotArchivesNote +
                                             "\"\n}\n");
}

}  // namespace
