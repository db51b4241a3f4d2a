// A landed log cut to its newest lines under --max-log-size, and the summary of
// what the cuts saved. The cut runs before the command's record is journalled,
// so the status record's entry for the command carries the bytes dropped.

#include "collector/log_bounds.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "collector/log_cut.h"
#include "collector/operator.h"
#include "common/collected_tree.h"

namespace diagsnap {

void ContainerMonitorOperator::CapLog(const ContainerRef& ref, LogInstance instance, CommandRecord& record) {
  if (!MaxLogBytes(settings.LogBounds) || !record.started_process()) return;
  const std::string what = fmt::format("{}log of {}", instance == LogInstance::Previous ? "previous " : "", ref.Name());
  if (const auto dropped = CutToTheCap(Tree.Log(ref, instance), what, /*toFile=*/true)) record.truncated_bytes = dropped;
}

void ContainerMonitorOperator::RecapRedactedLogs(const redact::RedactionReport& report) {
  if (!MaxLogBytes(settings.LogBounds)) return;
  std::set<std::string> changed;
  for (const redact::FileMasks& file : report.files) {
    if (!file.counts.empty() && file.path.ends_with(tree::kLogExtension)) changed.insert(Tree.Root() + "/" + file.path);
  }
  // The run log is redacted too: what is said now goes to the console only.
  Journal.Amend([&changed](const std::string& file) { return changed.contains(file); },
                [this](CommandRecord& record) {
                  const auto dropped = CutToTheCap(record.output_file, "redacted log " + Tree.Relative(record.output_file),
                                                   /*toFile=*/false);
                  if (dropped) record.truncated_bytes = record.truncated_bytes.value_or(0) + *dropped;
                });
}

std::optional<uint64_t> ContainerMonitorOperator::CutToTheCap(const std::string& path, const std::string& what,
                                                              bool toFile) {
  // The shell could not open the redirect: nothing landed, and the command's failure says why.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;

  const int64_t mebibytes = *settings.LogBounds.maxLogMebibytes;
  const auto cut = KeepNewestLines(path, *MaxLogBytes(settings.LogBounds));
  if (!cut) {
    Log("ERROR", fmt::format("Error on cutting {} to {} MiB, kept as collected: {}", what, mebibytes, cut.error()),
        false);
    return std::nullopt;
  }
  if (cut->droppedBytes == 0) return std::nullopt;
  Log("DEBUG", fmt::format("Cut {} to its newest {} bytes: {} bytes dropped", what, cut->keptBytes, cut->droppedBytes),
      toFile);
  if (cut->insideLine) {
    Log("INFO",
        fmt::format("The {} ends in a line longer than {} MiB: only that line's last part is kept", what,
                    mebibytes),
        false);
  }
  return cut->droppedBytes;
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
