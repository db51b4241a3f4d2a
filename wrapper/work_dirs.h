#pragma once
// The directories a Wrap run unpacks and renders into. A shared directory (the
// source's, or -t) may hold what another user planted or what an earlier run
// left: the temporary directory is private to this user, and the directories
// below it start empty, so nothing is written through a link or mixed with
// another cluster's data.

#include <string>
#include <string_view>
#include <utility>

#include "wrapper/failure.h"

namespace diagsnap::wrapper {

// An exclusive hold on a temporary directory for one run: a flock on
// "<directory>.lock" beside it. Two runs started in one directory would share
// the directory and each remove the other's work; the second is refused before
// it touches anything. The lock file is removed when the hold ends; a run that
// dies leaves it behind unlocked, and the next run takes it over.
class WorkDirectoryLock {
 public:
  WorkDirectoryLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  WorkDirectoryLock(WorkDirectoryLock&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  WorkDirectoryLock& operator=(WorkDirectoryLock&&) = delete;
  WorkDirectoryLock(const WorkDirectoryLock&) = delete;
  WorkDirectoryLock& operator=(const WorkDirectoryLock&) = delete;
  ~WorkDirectoryLock();

 private:
  int fd_;
  std::string path_;
};

// "<directory>.lock".
std::string lockPathOf(const std::string& directory);

// Takes the hold on directory (made or not; its parents are made). Another
// run's hold gives "Temporary directory is in use by another run, refused: <directory>".
Outcome<WorkDirectoryLock> lockWorkDirectory(const std::string& directory);

// Makes path (and missing parents) with mode 0700, or takes an existing one
// that is a real directory owned by this user and sets it to 0700.
Outcome<> preparePrivateDirectory(const std::string& path);

// Removes whatever is at path and makes an empty directory there. A symbolic
// link at path is refused. what names the directory in the failure line
// ("Extraction directory").
Outcome<> freshDirectory(const std::string& path, std::string_view what);

}  // namespace diagsnap::wrapper
