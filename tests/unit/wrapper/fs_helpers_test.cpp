/*
 * Runs the wrapper's file helpers on real files: listings, lookup by extension, copying, packing
 * and placing. A helper returns either a value or an error whose line is the message to log, which
 * is why successes are unwrapped with value() and failures go through failedWith. Some tests
 * change state of the whole process, namely the umask, PATH and the working directory, and put it
 * back before they end, so they must not run beside threads that rely on it.
 */
#include "wrapper/fs_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/process.h"
#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace diagsnap::wrapper::testing;

// Entries are created out of order, b before a and z before y, so a listing that merely kept
// creation order would fail. The name objs is there for the listing that leaves it out.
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
  // The change of directory has to last through both calls, since relative paths are resolved
  // against it: "./a/../" becomes the scratch directory itself.
  WorkingDirectory cwd(scratch.path());
  EXPECT_THAT(GetAllFiles("./a/../").value(), ElementsAre(scratch.path() + "/y.log", scratch.path() + "/z.yaml"));
  writeFile(scratch / "a/f", "");
  EXPECT_THAT(GetAllFiles("a").value(), ElementsAre(scratch.path() + "/a/f"));
}

// The entry's own type decides, not that of its target, so a link to a directory is never listed
// as a directory.
TEST_F(ListingTest, SymlinkToDirectoryIsAFile) {
  ASSERT_EQ(::symlink((scratch / "a").c_str(), (scratch / "link").c_str()), 0);
  EXPECT_THAT(GetAllDirectories(scratch.path()).value(), ElementsAre(scratch / "a", scratch / "b", scratch / "objs"));
  EXPECT_THAT(GetAllFiles(scratch.path()).value(), ElementsAre(scratch / "link", scratch / "y.log", scratch / "z.yaml"));
}

TEST_F(ListingTest, EmptyDirectoryGivesEmptyLists) {
  EXPECT_THAT(GetAllDirectories(scratch / "a").value(), IsEmpty());
  EXPECT_THAT(GetAllFiles(scratch / "a").value(), IsEmpty());
}

// The three functions report the same line for a directory that cannot be opened, and an error
// instead of an empty list, so a missing directory is not mistaken for an empty one.
TEST(Listing, MissingDirectoryEndsTheRun) {
  const std::string line =
      "Could not read directory: /nonexistent/dir, Error: open /nonexistent/dir: no such file or directory";
  EXPECT_TRUE(failedWith(GetAllDirectories("/nonexistent/dir"), line));
  EXPECT_TRUE(failedWith(GetAllFiles("/nonexistent/dir"), line));
  EXPECT_TRUE(failedWith(GetFileByExtension("/nonexistent/dir", ".log"), line));
}

// A dot in a directory name does not count, so /x.d/noext has no extension, while a file called
// .yaml is all extension.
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
  // The extension must match exactly and by case, so .yaml does not find a.yaml.bak. The field
  // except is a file name to pass over, and empty passes over none. In name order a.log comes
  // before x.log: leaving out a.log gives x.log, and leaving out b.log, which does not exist,
  // still gives a.log.
  struct Case {
    const char* extension;
    std::string expected;
    const char* except = "";
  } cases[] = {
      {".gz", scratch / "a.tar.gz"},
      {".log", scratch / "a.log"},
      {".LOG", scratch / "A.LOG"},
      {".yaml", ""},
      {".bak", scratch / "a.yaml.bak"},
      {".log", scratch / "x.log", "a.log"},
      {".log", scratch / "a.log", "b.log"},
      {".gz", scratch / "b.gz", "a.tar.gz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileByExtension(scratch.path(), c.extension, c.except).value(), c.expected) << c.extension << " "
                                                                                              << c.except;
  }

  // Written only now, because the .yaml row above expects no match.
  writeFile(scratch / ".yaml", "");
  EXPECT_EQ(GetFileByExtension(scratch.path(), ".yaml").value(), scratch / ".yaml");
}

// A miss is a normal result, an empty string plus exactly one log message. The capture ends right
// after the call, so nothing else gets into the comparison.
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
  // Puts a changing letter at each 4096th byte, so that a lost or repeated block shows. A shift by
  // 1 MiB is 256 marks, and 256 % 26 = 22 means the letters no longer line up.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  writeFile(scratch / "big", big);
  // 5 MiB is longer than the source, so a copy that did not cut the old file would leave a tail of
  // o.
  writeFile(scratch / "old", std::string(5 << 20, 'o'));
  // Fixes the umask so that the expected mode does not depend on the caller: 0666 without 022 is
  // 0644. The checks before it is restored are EXPECT, which do not leave the test early.
  const mode_t mask = ::umask(022);
  EXPECT_TRUE(CopyFile(scratch / "big", scratch / "new"));
  EXPECT_TRUE(CopyFile(scratch / "big", scratch / "old"));
  ::umask(mask);
  EXPECT_EQ(readFile(scratch / "new"), big);
  EXPECT_EQ(readFile(scratch / "old"), big);
  EXPECT_EQ(permissions(scratch / "new"), 0644u);
}

TEST(CopyFile, SourceTheKernelCannotCopyFallsBackToReadAndWrite) {
  // A pipe is no regular file: the in-kernel copy refuses it after the first block.
  ScratchDir scratch;
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  std::string data(3 * (1 << 16) + 5, 'p');
  for (size_t i = 0; i < data.size(); i += 1000) data[i] = static_cast<char>('0' + (i / 1000) % 10);
  // Opening a pipe waits for the other end, so the writing needs a thread of its own.
  std::thread writer([&] { writeFile(scratch / "fifo", data); });
  const auto copied = CopyFile(scratch / "fifo", scratch / "dest");
  // Joined before the ASSERT: leaving the test with a joinable thread would terminate the program.
  writer.join();
  ASSERT_TRUE(copied) << copied.error().line;
  EXPECT_EQ(readFile(scratch / "dest"), data);
}

TEST(CopyFile, UnreadableSourceLeavesTheDestinationAlone) {
  ScratchDir scratch;
  writeFile(scratch / "dest", "kept");
  makeDir(scratch / "dir");
  // The two sources fail at different steps: the missing one in open, the directory only in read,
  // since it can be opened. The destination must therefore not be emptied before a first read has
  // succeeded.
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

// A PATH of its own for the test body: the real tar, and gzip and pigz (when
// wanted) as shims that note their start in a file before becoming the real one.
class CompressorPath {
 public:
  // The order matters: the link and the shims are made while the old PATH still holds, because
  // realProgram searches it. After the switch it would find the shim, which would then start
  // itself without end. The old value is copied into a string because setenv may invalidate what
  // getenv returned.
  CompressorPath(const ScratchDir& scratch, bool withPigz) : bin_(scratch / (withPigz ? "bin-pigz" : "bin-gzip")) {
    makeDir(bin_);
    ::symlink(realProgram("tar").c_str(), (bin_ + "/tar").c_str());
    shim("gzip");
    if (withPigz) shim("pigz");
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    ::setenv("PATH", bin_.c_str(), 1);
  }
  ~CompressorPath() { ::setenv("PATH", old_.c_str(), 1); }
  CompressorPath(const CompressorPath&) = delete;
  CompressorPath& operator=(const CompressorPath&) = delete;

  bool ran(const std::string& program) const { return exists(bin_ + "/" + program + ".ran"); }

  // Gives the path without its line break, or an empty string if the shell finds no such program.
  static std::string realProgram(const std::string& name) {
    SpawnRequest which;
    which.argv = {"/bin/sh", "-c", "command -v " + name};
    which.out = Stream::Capture;
    auto found = RunProcess(which);
    std::string path = found && found->Succeeded() ? found->output : "";
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
  }

 private:
  // The redirected echo creates the marker that ran() looks for, and being built into the shell it
  // needs no PATH. Then exec replaces the shell with the real program, so tar sees its arguments,
  // pipes and exit status unchanged.
  void shim(const std::string& name) {
    writeFile(bin_ + "/" + name,
              "#!/bin/sh\necho >> '" + bin_ + "/" + name + ".ran'\nexec " + realProgram(name) + " \"$@\"\n", 0755);
  }
  std::string bin_;
  std::string old_;
};

// The long listing includes modes, owners, sizes and times, so comparing two of them compares more
// than names. A failure gives a fixed text, which would compare equal twice; the search for
// members catches that.
std::string tarListing(const std::string& archive) {
  SpawnRequest list;
  list.argv = {"tar", "-tvzf", archive};
  list.search_path = true;
  list.out = Stream::Capture;
  auto listed = RunProcess(list);
  return listed && listed->Succeeded() ? listed->output : "tar -tvzf failed";
}

TEST(ExecTarGZCommand, SameGzipArchiveWhicheverCompressorIsInstalled) {
  if (CompressorPath::realProgram("pigz").empty()) GTEST_SKIP() << "pigz is not installed";
  ScratchDir scratch;
  writeFile(scratch / "tree/diagsnap/manifest.json", "{}");
  writeFile(scratch / "tree/diagsnap/subpackage-logs/a.log", std::string(300000, 'l'));
  makeDir(scratch / "tree/diagsnap/subpackages/empty");
  std::string listings[2];
  for (const bool withPigz : {false, true}) {
    SCOPED_TRACE(withPigz ? "pigz" : "gzip");
    const std::string archive = scratch / (withPigz ? "pigz.tar.gz" : "gzip.tar.gz");
    {
      // Lives only in this block, so the usual PATH is back before tarListing needs tar and gzip.
      CompressorPath path(scratch, withPigz);
      ASSERT_TRUE(ExecTarGZCommand(scratch / "tree", archive));
      EXPECT_EQ(path.ran("pigz"), withPigz);
      EXPECT_EQ(path.ran("gzip"), !withPigz);
    }
    // The two bytes that open a gzip stream.
    EXPECT_EQ(readFile(archive).substr(0, 2), "\x1f\x8b");
    listings[withPigz] = tarListing(archive);
  }
  EXPECT_EQ(listings[true], listings[false]);
  for (const char* member : {"diagsnap/\n", "diagsnap/manifest.json\n", "diagsnap/subpackage-logs/a.log\n",
                             "diagsnap/subpackages/empty/\n"}) {
    EXPECT_THAT(listings[true], ::testing::HasSubstr(member));
  }
}

// The package's copy of a collected file shares its data with the extracted
// one where it can, but always ends with the mode of a copy.
TEST(PlaceFile, LinksWhereItCanAndGivesTheModeOfACopy) {
  ScratchDir scratch;
  writeFile(scratch / "log", "collected");
  // Differs from the 0644 expected below, so a link that merely kept the source's mode would fail.
  ASSERT_EQ(::chmod((scratch / "log").c_str(), 0600), 0);
  makeDir(scratch / "pkg");
  const mode_t mask = ::umask(022);
  const auto placed = PlaceFile(scratch / "log", scratch / "pkg/log");
  ::umask(mask);
  ASSERT_TRUE(placed) << placed.error().line;
  EXPECT_EQ(readFile(scratch / "pkg/log"), "collected");
  EXPECT_EQ(permissions(scratch / "pkg/log"), 0644u);
  struct stat linked {}, source {};
  ASSERT_EQ(::stat((scratch / "pkg/log").c_str(), &linked), 0);
  ASSERT_EQ(::stat((scratch / "log").c_str(), &source), 0);
  // The same inode means a hard link and not a second copy. Mode belongs to the inode, so the
  // extracted file has changed to 0644 too.
  EXPECT_EQ(linked.st_ino, source.st_ino);
}

}  // namespace
}  // namespace diagsnap::wrapper
