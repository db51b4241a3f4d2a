// The partial file an archive is written into: locked while it is reserved, and
// a dead run's partial files of the same archive swept when the next run reserves.

#include "common/io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own, so that listing it shows exactly what a
// reservation added or swept.
class PartialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/diagsnap-io-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    archive_ = dir_ + "/out.tar.gz";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The content shows that a leftover is swept by its name and lock, even when it is not empty.
  std::string Make(const std::string& name) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "left behind";
    return path;
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  std::string dir_;
  std::string archive_;
};

// Whether another open file description can take the file's lock now.
bool Lockable(const std::string& path) {
  // A flock lock belongs to the open file description, so a fresh open conflicts with a lock held
  // elsewhere in this same process. That lets one process play both runs.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Without LOCK_NB the call would wait for the holder, which in these tests is the same thread,
  // and never return. Closing the descriptor gives up a lock taken here.
  const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return taken;
}

TEST_F(PartialFiles, TheReservedFileIsLockedWhileItIsHeld) {
  std::string path;
  {
    auto partial = diagsnap::ReservePartialBeside(archive_);
    ASSERT_TRUE(partial) << partial.error().reason;
    path = partial->path();
    EXPECT_TRUE(path.starts_with(archive_ + ".partial-")) << path;
    EXPECT_EQ(path.size(), archive_.size() + std::string(".partial-XXXXXX").size());
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The file gets the permissions of an ordinarily created one: with a mask of 022 that is 0644,
    // not the private 0600 of a typical temporary file.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~diagsnap::CreationMask());
    EXPECT_FALSE(Lockable(path));

    // A second run meanwhile leaves it alone.
    auto second = diagsnap::ReservePartialBeside(archive_);
    ASSERT_TRUE(second);
    EXPECT_TRUE(fs::exists(path));
    ::unlink(second->path().c_str());
  }
  EXPECT_TRUE(Lockable(path));  // the lock went with the object; the file stays for its owner to remove
}

TEST_F(PartialFiles, OnlyADeadRunsPartialFilesOfTheSameArchiveAreRemoved) {
  const std::string dead = Make("out.tar.gz.partial-Ab3xYz");
  const std::string alsoDead = Make("out.tar.gz.partial-000000");
  const std::string held = Make("out.tar.gz.partial-heLd01");
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  // This lock plays a run that is still alive; it is held until after the names have been
  // compared.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // Near misses that must stay: an ending of five characters, one of eight, one of six with an
  // underscore, and another archive's partial file. The finished archive stays too.
  Make("out.tar.gz.partial-short");
  Make("out.tar.gz.partial-toolong1");
  Make("out.tar.gz.partial-ab_cde");
  Make("other.tar.gz.partial-Ab3xYz");
  Make("out.tar.gz");
  fs::create_directory(dir_ + "/out.tar.gz.partial-dirdir");
  // The link's target is one of the files to be swept, so the link is left dangling. The directory
  // listing still shows its name, whereas an existence check would follow it and find nothing.
  fs::create_symlink(dead, dir_ + "/out.tar.gz.partial-linkYZ");

  auto partial = diagsnap::ReservePartialBeside(archive_);
  ASSERT_TRUE(partial);
  std::set<std::string> expected = {"out.tar.gz.partial-heLd01",  "out.tar.gz.partial-short",
                                    "out.tar.gz.partial-toolong1", "out.tar.gz.partial-ab_cde",
                                    "other.tar.gz.partial-Ab3xYz", "out.tar.gz",
                                    "out.tar.gz.partial-dirdir",   "out.tar.gz.partial-linkYZ",
                                    fs::path(partial->path()).filename().string()};
  EXPECT_EQ(Names(), expected);
  ::close(holder);
}

TEST_F(PartialFiles, AnArchiveWithoutADirectoryIsReservedInTheCurrentOne) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  Make("bare.tar.gz.partial-zzzzzz");
  auto partial = diagsnap::ReservePartialBeside("bare.tar.gz");
  // Restored before the assertion, which leaves the test on failure and would strand later tests
  // in a deleted directory.
  fs::current_path(before);
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->path().starts_with("bare.tar.gz.partial-"));
  // The path returned has no directory part, yet the sweep has to look in the current directory to
  // find this leftover.
  EXPECT_FALSE(fs::exists(dir_ + "/bare.tar.gz.partial-zzzzzz"));
}

TEST_F(PartialFiles, AnUnwritableDirectoryNamesThePartialFileThatWasTried) {
  auto partial = diagsnap::ReservePartialBeside(dir_ + "/missing/out.tar.gz");
  ASSERT_FALSE(partial);
  // The error carries the partial file's path and not the archive's, because that is the file
  // whose creation failed.
  EXPECT_TRUE(partial.error().path.starts_with(dir_ + "/missing/out.tar.gz.partial-")) << partial.error().path;
  EXPECT_EQ(partial.error().reason, "no such file or directory");
}

}  // namespace
