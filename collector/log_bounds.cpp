// A landed log cut to its newest lines under --max-log-size, and the summary of
// what the cuts saved. The cut runs before the command's record is journalled,
// so the status record's entry for the command carries the bytes dropped.

#include "collector/log_bounds.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "collector/log_cut.h"
#include "collector/operator.h"

namespace diagsnap {

void ContainerMonitorOperator::CapLog(const ContainerRef& ref, LogInstance instance, CommandRecord& record) {
  const std::optional<uint64_t> cap = MaxLogBytes(settings.LogBounds);
  if (!cap || !record.started_process()) return;
  const std::string path = Tree.Log(ref, instance);
  // The shell could not open the redirect: nothing landed, and the command's failure says why.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;

  const std::string what = fmt::format("{}log of {}", instance == LogInstance::Previous ? "previous " : "", ref.Name());
  const int64_t mebibytes = *settings.LogBounds.maxLogMebibytes;
  const auto cut = KeepNewestLines(path, *cap);
  if (!cut) {
    Log("ERROR", fmt::format("Error on cutting {} to {} MiB, kept as collected: {}", what, mebibytes, cut.error()),
        false);
    return;
  }
  if (cut->droppedBytes == 0) return;
  record.truncated_bytes = cut->droppedBytes;
  Log("DEBUG", fmt::format("Cut {} to its newest {} bytes: {} bytes dropped", what, cut->keptBytes, cut->droppedBytes),
      true);
  if (cut->insideLine) {
    Log("INFO",
        fmt::format("The {} ends in a line longer than {} MiB: only that line's last part is kept", what,
                    mebibytes),
        false);
  }
}

std::optional<std::string> LogCutSummary(const std::vector<CommandRecord>& commands, const LogWindow& window) {
  int64_t logs = 0;
  uint64_t saved = 0;
  for (const CommandRecord& command : commands) {
    if (!command.truncated_bytes) continue;
    ++logs;
    saved += *command.truncated_bytes;
  }
  if (logs == 0 || !window.maxLogMebibytes) return std::nullopt;
  return fmt::format("Cut {} {} to {} newest {} MiB, saving {} bytes", logs, logs == 1 ? "log" : "logs",
                     logs == 1 ? "its" : "their", *window.maxLogMebibytes, saved);
}

}  // namespace diagsnap
