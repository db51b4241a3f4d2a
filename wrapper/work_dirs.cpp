/*
 * Claims and prepares the directories a packaging run works in. lockWorkDirectory comes first and
 * needs only the parent directories; its result must outlive all work below the directory, since
 * the destructor gives up the hold. preparePrivateDirectory then makes or adopts the directory
 * itself, and freshDirectory makes empty ones inside it, which needs the outer one to exist
 * already. Failures come back as values whose text names the path.
 */
#include "wrapper/work_dirs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/try.h"
#include "wrapper/fs_helpers.h"

namespace diagsnap::wrapper {
namespace {

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the
// result is never empty.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::unexpected<Failure> refused(std::string_view what, std::string_view why, const std::string& path) {
  return failWith(fmt::format("{} {}, refused: {}", what, why, path));
}

constexpr std::string_view kTemporaryDirectory = "Temporary directory";

Outcome<> makeParentOf(const std::string& path) {
  if (auto parent = makeDirectories(parentOf(path)); !parent) {
    return failWith(fmt::format("Could not create the temporary directory: {}, error: {}", path, parent.error()));
  }
  return {};
}

std::unexpected<Failure> lockFailed(const std::string& directory, const std::string& reason) {
  return failWith(fmt::format("Could not lock the temporary directory: {}, error: {}", directory, reason));
}

// Inode numbers are unique only within one device, so both fields must match.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

WorkDirectoryLock::~WorkDirectoryLock() {
  // A moved-from lock holds -1 and must not unlink the file its new owner still relies on.
  if (fd_ < 0) return;
  // Removed while still held: a run that opened it meanwhile finds, once it
  // gets the lock, that the name no longer leads to its file, and starts over.
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::string lockPathOf(const std::string& directory) { return directory + ".lock"; }

Outcome<WorkDirectoryLock> lockWorkDirectory(const std::string& directory) {
  TRY(makeParentOf(directory));
  const std::string path = lockPathOf(directory);
  for (;;) {
    // Read-only is enough for flock; O_NONBLOCK keeps a planted pipe from holding the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return lockFailed(directory, "open " + path + ": " + SystemErrorText(errno));
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      return lockFailed(directory, path + " is not a regular file");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // close may overwrite errno, and the choice of message below depends on it.
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return refused(kTemporaryDirectory, "is in use by another run", directory);
      return lockFailed(directory, "flock " + path + ": " + SystemErrorText(err));
    }
    // Suppose this run opens the file, the holder then unlinks and closes it, and flock succeeds
    // here on a file without a name. Another run could create and lock a new file at path, so the
    // hold counts only while path still leads to the locked inode.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && sameFile(held, named)) return WorkDirectoryLock(fd, path);
    ::close(fd);  // the run before let go and removed it: take the name anew
  }
}

Outcome<> preparePrivateDirectory(const std::string& path) {
  constexpr std::string_view what = kTemporaryDirectory;
  if (auto parent = makeParentOf(path); !parent) return parent;
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) {
    return failWith(fmt::format("Could not create the temporary directory: {}, error: mkdir {}: {}", path, path,
                                SystemErrorText(errno)));
  }
  struct stat st {};
  // lstat sees a link as a link rather than as its target. These checks must come before chmod,
  // which would follow the link and change the target's mode.
  if (::lstat(path.c_str(), &st) != 0) {
    return failWith(fmt::format("Could not create the temporary directory: {}, error: lstat {}: {}", path, path,
                                SystemErrorText(errno)));
  }
  if (S_ISLNK(st.st_mode)) return refused(what, "is a symbolic link", path);
  if (!S_ISDIR(st.st_mode)) return refused(what, "is not a directory", path);
  if (st.st_uid != ::geteuid()) return refused(what, "belongs to another user", path);
  if (::chmod(path.c_str(), 0700) != 0) {
    return failWith(fmt::format("Could not make the temporary directory private: {}, error: chmod {}: {}", path, path,
                                SystemErrorText(errno)));
  }
  return {};
}

Outcome<> freshDirectory(const std::string& path, std::string_view what) {
  struct stat st {};
  // A failed lstat is not reported here: mkdir below succeeds if nothing was there and otherwise
  // gives the error.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return refused(what, "is a symbolic link", path);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) {
      return failWith(fmt::format("Could not remove what an earlier run left: {}, error: {}", path,
                                  SystemErrorText(ec.value())));
    }
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    return failWith(fmt::format("Could not create directory: {}, error: mkdir {}: {}", path, path,
                                SystemErrorText(errno)));
  }
  return {};
}

}  // namespace diagsnap::wrapper
