#include "wrapper/final_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/io.h"
#include "common/try.h"
#include "wrapper/fs_helpers.h"
#include "wrapper/interrupts.h"
#include "wrapper/logger.h"

namespace diagsnap::wrapper {
namespace {

constexpr std::string_view kArchiveExtension = ".tar.gz";

// tm_year counts from 1900 and tm_mon from 0, so 0 seconds gives "1970-01-01-00-00-00".
std::string utcStamp(time_t seconds) {
  struct tm t {};
  ::gmtime_r(&seconds, &t);
  return fmt::format("{:04d}-{:02d}-{:02d}-{:02d}-{:02d}-{:02d}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

std::unexpected<Failure> archiveFailure(const std::string& destination, const std::string& reason) {
  return failWith(fmt::format("Not able to create Final Archive: {}, Error: {}\n", destination, reason));
}

const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// What is at destination: nothing (nullopt), or a regular file's status.
Outcome<std::optional<struct stat>> existingRegularFile(const std::string& destination) {
  struct stat st {};
  // lstat looks at a link itself; with stat a dangling link would give ENOENT and pass as a free
  // destination.
  if (::lstat(destination.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return archiveFailure(destination, "lstat " + destination + ": " + SystemErrorText(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return archiveFailure(destination,
                          fmt::format("the destination is {}, not a regular file", fileKind(st.st_mode)));
  }
  return st;
}

}  // namespace

Outcome<> checkDestination(const std::string& destination) {
  TRY(existingRegularFile(destination));
  return {};
}

Outcome<> keepExisting(const std::string& destination) {
  const auto existing = TRY(existingRegularFile(destination));
  if (!existing) return {};
  const struct stat& st = *existing;
  std::string base = destination;
  if (base.ends_with(kArchiveExtension)) base.resize(base.size() - kArchiveExtension.size());
  const std::string stamped = base + "." + utcStamp(st.st_mtim.tv_sec);
  for (int counter = 0;; ++counter) {
    const std::string kept = counter == 0 ? fmt::format("{}{}", stamped, kArchiveExtension)
                                          : fmt::format("{}.{}{}", stamped, counter, kArchiveExtension);
    // No replacing: an earlier package under that name is kept too.
    if (::renameat2(AT_FDCWD, destination.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
      logf("Existing file {} kept as {}", destination, kept);
      return {};
    }
    if (errno != EEXIST) {
      return archiveFailure(destination, "rename " + destination + " " + kept + ": " + SystemErrorText(errno));
    }
  }
}

Outcome<> writeFinalArchive(const std::string& renderPath, const std::string& destination) {
  auto temporary = ReservePartialBeside(destination);
  if (!temporary) {
    return archiveFailure(destination, "open " + temporary.error().path + ": " + temporary.error().reason);
  }
  auto archived = ExecTarGZCommand(renderPath, temporary->path());
  if (const int signal = receivedInterrupt(); signal != 0) {
    ::unlink(temporary->path().c_str());
    return failWith(fmt::format("Interrupted while writing the final archive; removed the partial file {}",
                                temporary->path()),
                    interruptStatus(signal));
  }
  if (!archived) {
    ::unlink(temporary->path().c_str());
    return archiveFailure(destination, archived.error());
  }
  if (auto kept = keepExisting(destination); !kept) {
    ::unlink(temporary->path().c_str());
    return kept;
  }
  if (::rename(temporary->path().c_str(), destination.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary->path().c_str());
    return archiveFailure(destination, "rename " + temporary->path() + " " + destination + ": " + SystemErrorText(err));
  }
  return {};
}

}  // namespace diagsnap::wrapper
