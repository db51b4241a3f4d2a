#include "common/io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "common/errors.h"
#include "common/fd.h"

namespace diagsnap {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::expected<void, std::string> WriteAndClose(int fd, std::string_view data) {
  const bool written = WriteAll(fd, data);
  const int writeError = written ? 0 : (errno != 0 ? errno : EIO);
  const bool closed = ::close(fd) == 0;
  if (!written) return std::unexpected(SystemErrorText(writeError));
  if (!closed) return std::unexpected(SystemErrorText(errno));
  return {};
}

std::expected<std::string, std::string> ReadWholeFile(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(SystemErrorText(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemErrorText(errno));
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

std::expected<std::string, std::string> CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.data()));
      return buffer;
    }
    if (errno != ERANGE) return std::unexpected(SystemErrorText(errno));
    buffer.resize(buffer.size() * 2);
  }
}

mode_t CreationMask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

namespace {

constexpr std::string_view kPartialInfix = ".partial-";
constexpr size_t kUniqueLength = 6;  // mkostemp's XXXXXX

// "<archive name>.partial-" and mkostemp's six letters and digits, nothing else.
bool IsPartialOf(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kUniqueLength || !entry.starts_with(prefix)) return false;
  const std::string_view unique = entry.substr(prefix.size());
  return std::all_of(unique.begin(), unique.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Removes one partial file when no one holds its lock, checking that the name
// still leads to the file that was locked.
void RemoveIfDead(int dir, const char* name) {
  struct stat named {};
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
      ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    ::unlinkat(dir, name, 0);
  }
  ::close(fd);
}

// Partial files of this archive name left by runs that died while writing
// them. A live run holds the lock of its partial file from the moment the file
// has its name until it is renamed or removed: ReservePartialBeside names and
// locks it while it holds the directory's lock, which this sweep holds too. So
// a partial file whose lock can be taken here belongs to a process that has
// ended (a lock goes with the last descriptor, which is never passed to a
// child), and it is removed. A directory that cannot be locked is left alone.
void RemoveDeadPartials(int dir, std::string_view prefix) {
  const int listed = ::dup(dir);
  DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (entries == nullptr) {
    if (listed >= 0) ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (IsPartialOf(entry->d_name, prefix)) RemoveIfDead(dir, entry->d_name);
  }
  ::closedir(entries);
}

}  // namespace

PartialFile::PartialFile(PartialFile&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::exchange(other.lock_, -1)) {}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
  if (this != &other) {
    if (lock_ >= 0) ::close(lock_);
    path_ = std::move(other.path_);
    lock_ = std::exchange(other.lock_, -1);
  }
  return *this;
}

PartialFile::~PartialFile() {
  if (lock_ >= 0) ::close(lock_);
}

std::expected<PartialFile, ReserveError> ReservePartialBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + std::string(kPartialInfix);

  // Held while dead partial files are swept and this run's is named and locked.
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0 && ::flock(dir, LOCK_EX) == 0) RemoveDeadPartials(dir, prefix);

  std::string partial = path + std::string(kPartialInfix) + std::string(kUniqueLength, 'X');
  const int fd = ::mkostemp(partial.data(), O_CLOEXEC);
  const int err = errno;
  if (fd >= 0) {
    ::flock(fd, LOCK_EX);
    ::fchmod(fd, 0666 & ~CreationMask());
  }
  if (dir >= 0) ::close(dir);  // the directory's lock goes with it
  if (fd < 0) return std::unexpected(ReserveError{partial, SystemErrorText(err)});
  return PartialFile(std::move(partial), fd);
}

void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number: this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace diagsnap
