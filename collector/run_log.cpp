#include "collector/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/errors.h"
#include "common/io.h"

namespace diagsnap {

std::string LogStamp(const CivilTime& t) {
  return fmt::format("{}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}:{}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     t.nanosecond);
}

void RunLog::Write(std::string_view level, std::string_view message, bool toFile) const {
  const std::string line = fmt::format("{}\t{}:\t{}\n", LogStamp(ToUtc(Now())), level, message);
  if (!(level == "DEBUG" && !debugOnConsole_)) {
    WriteAll(console_, line);
    lastConsoleLine_ = SteadyNow().time_since_epoch().count();
  }
  if (!toFile) return;

  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) FileFailed("open", errno);
  if (!WriteAll(fd, line)) {
    const int err = errno;
    ::close(fd);
    FileFailed("write", err);
  }
  ::close(fd);
}

void RunLog::FileFailed(const char* operation, int err) const {
  // _exit skips destructors and atexit handlers, so clean-up that must still happen belongs in
  // this hook.
  if (onFatal_) onFatal_();
  WriteAll(2, fmt::format("{} {}: {}\n", operation, file_, SystemErrorText(err)));
  ::_exit(2);
}

}  // namespace diagsnap
