#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "collector/operator.h"
#include "collector/shell_runner.h"
#include "common/collected_tree.h"
#include "common/errors.h"

namespace diagsnap {
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The run log is part of the product: without it the archive is useless to the
// wrapper, so a log that cannot be written stops the run where it stands.
[[noreturn]] void LogFileFailed(const char* operation, const std::string& path, int err) {
  WriteAll(2, fmt::format("{} {}: {}\n", operation, path, SystemErrorText(err)));
  KillRunningCommandGroups();
  ::_exit(2);
}

std::string Stamp(const CivilTime& t) {
  return fmt::format("{}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}:{}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     t.nanosecond);
}

}  // namespace

void ContainerMonitorOperator::Log(std::string_view level, std::string_view message, bool toFile) {
  const std::string line = fmt::format("{}\t{}:\t{}\n", Stamp(ToUtc(Now())), level, message);
  if (!(level == "DEBUG" && !DebugLog)) WriteAll(1, line);
  if (!toFile) return;

  const std::string path = fmt::format("{}/{}/{}", DstDir, DIR_TMP, tree::kRunLog);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) LogFileFailed("open", path, errno);
  if (!WriteAll(fd, line)) {
    const int err = errno;
    ::close(fd);
    LogFileFailed("write", path, err);
  }
  ::close(fd);
}

}  // namespace diagsnap
