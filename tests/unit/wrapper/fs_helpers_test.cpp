#include "wrapper/fs_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace diagsnap::wrapper::testing;

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"b", "objs", "a"}) makeDir(scratch / dir);
    writeFile(scratch / "z.yaml", "z");
    writeFile(scratch / "y.log", "y");
  }
  ScratchDir scratch;
};

TEST_F(ListingTest, ListsInByteOrderWithAbsolutePaths) {
  const std::string& d = scratch.path();
  EXPECT_THAT(GetAllDirectories(d).value(), ElementsAre(d + "/a", d + "/b", d + "/objs"));
  EXPECT_THAT(GetAllDirectoriesExceptObjs(d).value(), ElementsAre(d + "/a", d + "/b"));
  EXPECT_THAT(GetAllFiles(d).value(), ElementsAre(d + "/y.log", d + "/z.yaml"));
  // Upper case sorts before lower case: bytes, not a locale.
  writeFile(scratch / "B.txt", "");
  EXPECT_THAT(GetAllFiles(d).value(), ElementsAre(d + "/B.txt", d + "/y.log", d + "/z.yaml"));
}

TEST_F(ListingTest, RelativeDirectoryGivesCleanAbsolutePaths) {
  WorkingDirectory cwd(scratch.path());
  EXPECT_THAT(GetAllFiles("./a/../").value(), ElementsAre(scratch.path() + "/y.log", scratch.path() + "/z.yaml"));
  writeFile(scratch / "a/f", "");
  EXPECT_THAT(GetAllFiles("a").value(), ElementsAre(scratch.path() + "/a/f"));
}

TEST_F(ListingTest, SymlinkToDirectoryIsAFile) {
  ASSERT_EQ(::symlink((scratch / "a").c_str(), (scratch / "link").c_str()), 0);
  EXPECT_THAT(GetAllDirectories(scratch.path()).value(), ElementsAre(scratch / "a", scratch / "b", scratch / "objs"));
  EXPECT_THAT(GetAllFiles(scratch.path()).value(), ElementsAre(scratch / "link", scratch / "y.log", scratch / "z.yaml"));
}

TEST_F(ListingTest, EmptyDirectoryGivesEmptyLists) {
  EXPECT_THAT(GetAllDirectories(scratch / "a").value(), IsEmpty());
  EXPECT_THAT(GetAllFiles(scratch / "a").value(), IsEmpty());
}

TEST(Listing, MissingDirectoryEndsTheRun) {
  const std::string line =
      "Could not read directory: /nonexistent/dir, Error: open /nonexistent/dir: no such file or directory";
  EXPECT_TRUE(failedWith(GetAllDirectories("/nonexistent/dir"), line));
  EXPECT_TRUE(failedWith(GetAllFiles("/nonexistent/dir"), line));
  EXPECT_TRUE(failedWith(GetFileByExtension("/nonexistent/dir", ".log"), line));
}

TEST(PathExtension, TakesTheTailFromTheLastDotOfTheLastElement) {
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {
      {"/x/a.tar.gz", ".gz"}, {"/x/p.describe", ".describe"}, {"/x/a.yaml.bak", ".bak"},
      {"/x/.yaml", ".yaml"},  {"/x.d/noext", ""},             {"plain", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pathExtension(c.path), c.extension) << c.path;
}

TEST(GetFileByExtension, FirstMatchInNameOrder) {
  ScratchDir scratch;
  for (const char* name : {"b.gz", "a.tar.gz", "a.yaml.bak", "x.log", "a.log", "A.LOG"}) writeFile(scratch / name, "");
  struct Case {
    const char* extension;
    std::string expected;
  } cases[] = {
      {".gz", scratch / "a.tar.gz"},
      {".log", scratch / "a.log"},
      {".LOG", scratch / "A.LOG"},
      {".yaml", ""},
      {".bak", scratch / "a.yaml.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileByExtension(scratch.path(), c.extension).value(), c.expected) << c.extension;

  writeFile(scratch / ".yaml", "");
  EXPECT_EQ(GetFileByExtension(scratch.path(), ".yaml").value(), scratch / ".yaml");
}

TEST(GetFileByExtension, MissIsLoggedAndEmpty) {
  ScratchDir scratch;
  ::testing::internal::CaptureStderr();
  const std::string found = GetFileByExtension(scratch.path(), ".log").value();
  const auto lines = logMessages(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(found, "");
  EXPECT_THAT(lines, ElementsAre("File not found from directory: " + scratch.path() + ", with extension: .log"));
}

TEST(CopyFile, CopiesWholeFilesAndReplacesLongerOnes) {
  ScratchDir scratch;
  // Larger than one copy block, so the copy loops.
  std::string big(3 * (1 << 20) + 17, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  writeFile(scratch / "big", big);
  writeFile(scratch / "old", std::string(5 << 20, 'o'));
  const mode_t mask = ::umask(022);
  EXPECT_TRUE(CopyFile(scratch / "big", scratch / "new"));
  EXPECT_TRUE(CopyFile(scratch / "big", scratch / "old"));
  ::umask(mask);
  EXPECT_EQ(readFile(scratch / "new"), big);
  EXPECT_EQ(readFile(scratch / "old"), big);
  EXPECT_EQ(permissions(scratch / "new"), 0644u);
}

TEST(CopyFile, UnreadableSourceLeavesTheDestinationAlone) {
  ScratchDir scratch;
  writeFile(scratch / "dest", "kept");
  makeDir(scratch / "dir");
  const struct {
    std::string src;
    std::string message;
  } cases[] = {
      {scratch / "missing", "Error reading file: " + (scratch / "missing") + ", error: open " + (scratch / "missing") +
                                ": no such file or directory"},
      {scratch / "dir", "Error reading file: " + (scratch / "dir") + ", error: read " + (scratch / "dir") +
                            ": is a directory"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failedWith(CopyFile(c.src, scratch / "dest"), c.message));
    EXPECT_EQ(readFile(scratch / "dest"), "kept");
  }
}

}  // namespace
}  // namespace diagsnap::wrapper
