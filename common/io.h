#pragma once
// Writing whole texts to descriptors.

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace diagsnap {

// Writes all of data, going on after interrupted or partial writes. False on an
// error (errno tells which) or a write that takes nothing.
bool WriteAll(int fd, std::string_view data);

// Writes all of data to fd and closes it, whatever happens. The error is the
// system's description of the first failure, the close included (a full disk
// may only show there).
std::expected<void, std::string> WriteAndClose(int fd, std::string_view data);

// The whole content of the file at path; the error is the system's description.
std::expected<std::string, std::string> ReadWholeFile(const std::string& path);

// The working directory; the error is the system's description.
std::expected<std::string, std::string> CurrentDirectory();

// The process's file-creation mask, read without changing it for good.
mode_t CreationMask();

struct ReserveError {
  std::string path;    // the name that was tried
  std::string reason;  // the system's description
};

// A file under a name of its own, locked (flock) while this object lives, so
// that a later run can tell it from one that a dead run left behind. The
// descriptor is open for writing and closed on exec.
class LockedFile {
 public:
  LockedFile() = default;
  LockedFile(std::string path, int lock) : path_(std::move(path)), lock_(lock) {}
  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile();

  const std::string& path() const { return path_; }
  int fd() const { return lock_; }

 private:
  std::string path_;
  int lock_ = -1;
};

// A new, empty file "<prefix>XXXXXX" (mkostemp's six letters and digits) with
// the given mode, locked. Files of the same pattern that dead runs left (a
// regular file whose lock no one holds) are removed first. No directory lock is
// taken, so a shared directory such as /tmp cannot be held up by anyone else: a
// file removed by another run's sweep between its creation and its lock is
// noticed by its name no longer leading to it, and another is made.
std::expected<LockedFile, ReserveError> ReserveLockedFile(const std::string& prefix, mode_t mode);

// The file an archive is written into before it gets its final name.
using PartialFile = LockedFile;

// A new, empty file "<path>.partial-XXXXXX" beside path that no one else can have
// planted, with the mode a file made by tar would have (0666 less the creation
// mask). An archive is written there and gets its final name only once it is
// whole, so an interrupted or failed write never leaves a truncated file under it.
// Partial files of the same archive name that a dead run left are removed first.
// Rename or remove the file before the object ends.
std::expected<PartialFile, ReserveError> ReservePartialBeside(const std::string& path);

// Opens the null device on whichever of the descriptors 0, 1 and 2 is closed, so
// that no file opened later takes a standard stream's number and gets the lines
// meant for it. Called first thing in main.
void KeepStandardStreamsOpen();

}  // namespace diagsnap
