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
    // Zero counts as failure too, since retrying a write that takes nothing could loop forever.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::expected<void, std::string> WriteAndClose(int fd, std::string_view data) {
  const bool written = WriteAll(fd, data);
  // Saved before close can overwrite errno; EIO stands in when errno is zero.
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
  // umask is read by setting it, so the old mask goes straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

namespace {

constexpr std::string_view kPartialInfix = ".partial-";
constexpr size_t kUniqueLength = 6;  // mkostemp's XXXXXX
// Each retry follows a sweep by another run that took the file just made, so a
// few always suffice; the bound only keeps a broken file system from spinning.
constexpr int kReserveTries = 100;

// "<prefix>" and mkostemp's six letters and digits, nothing else.
bool IsReservedName(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kUniqueLength || !entry.starts_with(prefix)) return false;
  const std::string_view unique = entry.substr(prefix.size());
  return std::all_of(unique.begin(), unique.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name in dir still leads to the file open on fd.
bool NameLeadsTo(int dir, const char* name, int fd) {
  struct stat named {};
  struct stat held {};
  return ::fstat(fd, &held) == 0 && ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named);
}

// Removes one reserved file when no one holds its lock, checking that the name
// still leads to the file that was locked. A file this user cannot open (another
// user's, in a shared directory) is left alone.
void RemoveIfDead(int dir, const char* name) {
  struct stat named {};
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  const Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && NameLeadsTo(dir, name, fd.get())) ::unlinkat(dir, name, 0);
}

// Reserved files of this prefix left by runs that died while holding them. A
// live run holds the lock of its file from just after the file has its name
// until it is renamed or removed, and checks afterwards that the name is still
// its file's: so one whose lock can be taken here and whose name is unchanged
// belongs to a process that has ended (a lock goes with the last descriptor,
// which is never passed to a child), or is about to be made again.
void RemoveDeadReserved(const std::string& directory, std::string_view prefix) {
  const Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  const int listed = ::dup(dir.get());
  DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (entries == nullptr) {
    if (listed >= 0) ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (IsReservedName(entry->d_name, prefix)) RemoveIfDead(dir.get(), entry->d_name);
  }
  ::closedir(entries);
}

}  // namespace

LockedFile::LockedFile(LockedFile&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::exchange(other.lock_, -1)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    if (lock_ >= 0) ::close(lock_);
    path_ = std::move(other.path_);
    lock_ = std::exchange(other.lock_, -1);
  }
  return *this;
}

LockedFile::~LockedFile() {
  if (lock_ >= 0) ::close(lock_);
}

std::expected<LockedFile, ReserveError> ReserveLockedFile(const std::string& prefix, mode_t mode) {
  const size_t slash = prefix.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : prefix.substr(0, slash);
  const std::string namePrefix = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  RemoveDeadReserved(directory, namePrefix);

  std::string path;
  for (int attempt = 0; attempt < kReserveTries; ++attempt) {
    path = prefix + std::string(kUniqueLength, 'X');
    Fd fd(::mkostemp(path.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(ReserveError{path, SystemErrorText(errno)});
    // Waits only for a sweep that took the new file for a dead run's.
    ::flock(fd.get(), LOCK_EX);
    if (!NameLeadsTo(AT_FDCWD, path.c_str(), fd.get())) continue;
    ::fchmod(fd.get(), mode);
    return LockedFile(std::move(path), fd.release());
  }
  return std::unexpected(ReserveError{path, "removed by another run each time it was made"});
}

std::expected<PartialFile, ReserveError> ReservePartialBeside(const std::string& path) {
  return ReserveLockedFile(path + std::string(kPartialInfix), 0666 & ~CreationMask());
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
