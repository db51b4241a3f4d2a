/*
 * Exercises lockWorkDirectory through its result and the files on disk; the lock is a file at the
 * directory's path plus ".lock". The tests cover a live holder, a leftover file nobody holds, and
 * a link or directory at the lock's path.
 */
#include "wrapper/work_dirs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

using namespace diagsnap::wrapper::testing;

// flock holds per open file, so two holds taken in one process meet as two runs' would.
TEST(LockWorkDirectory, ASecondRunIsRefusedUntilTheFirstEnds) {
  ScratchDir scratch;
  const std::string directory = scratch / "parent/tmp_run";
  // The optional lets reset() end the first hold in mid-test, while scratch and directory stay in
  // use.
  std::optional<Outcome<WorkDirectoryLock>> first(lockWorkDirectory(directory));
  ASSERT_TRUE(first->has_value()) << first->error().line;
  EXPECT_TRUE(exists(directory + ".lock"));
  EXPECT_FALSE(exists(directory));  // only the lock is taken; the directory is made later

  EXPECT_TRUE(failedWith(lockWorkDirectory(directory),
                         "Temporary directory is in use by another run, refused: " + directory));
  // A refused attempt must leave the holder's file in place: with it gone, a third run could
  // create and lock a new one.
  EXPECT_TRUE(exists(directory + ".lock"));

  first.reset();
  EXPECT_FALSE(exists(directory + ".lock"));  // nothing left beside the package
  EXPECT_TRUE(lockWorkDirectory(directory).has_value());
}

TEST(LockWorkDirectory, ALockFileLeftByADeadRunIsTakenOver) {
  ScratchDir scratch;
  const std::string directory = scratch / "tmp_run";
  // No flock is held on this file, so its presence alone must not refuse the run.
  writeFile(directory + ".lock", "");
  auto lock = lockWorkDirectory(directory);
  ASSERT_TRUE(lock.has_value()) << lock.error().line;
}

TEST(LockWorkDirectory, ALinkOrDirectoryAtTheLockIsRefused) {
  ScratchDir scratch;
  const std::string linked = scratch / "linked";
  writeFile(scratch / "target", "keep");
  ASSERT_EQ(::symlink((scratch / "target").c_str(), (linked + ".lock").c_str()), 0);
  EXPECT_TRUE(failedWith(lockWorkDirectory(linked), "Could not lock the temporary directory: " + linked +
                                                        ", error: open " + linked +
                                                        ".lock: too many levels of symbolic links"));
  // The target exists, so an open that followed the link could have succeeded and truncated it.
  EXPECT_EQ(readFile(scratch / "target"), "keep");

  const std::string directory = scratch / "dir";
  makeDir(directory + ".lock");
  auto refused = lockWorkDirectory(directory);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().line.starts_with("Could not lock the temporary directory: " + directory))
      << refused.error().line;
  EXPECT_TRUE(exists(directory + ".lock"));
}

}  // namespace
}  // namespace diagsnap::wrapper
