/*
 * Moves whole texts through descriptors and reserves temporary output files; WriteAll leaves its
 * failure in errno, which WriteAndClose turns into text for the caller.
 */
#include "common/io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

mode_t CreationMask() {
  // umask is read by setting it, so the old mask goes straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::expected<std::string, ReserveError> ReservePartialBeside(const std::string& path) {
  // mkostemp replaces the X's in place and creates the file as 0600, so the mode is widened
  // afterwards: a mask of 022 gives 0644.
  std::string partial = path + ".partial-XXXXXX";
  const int fd = ::mkostemp(partial.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReserveError{partial, SystemErrorText(errno)});
  ::fchmod(fd, 0666 & ~CreationMask());
  ::close(fd);
  return partial;
}

}  // namespace diagsnap
