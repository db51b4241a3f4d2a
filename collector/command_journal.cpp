#include "collector/command_journal.h"

#include <algorithm>

#include "collector/client_answers.h"

namespace diagsnap {
namespace {

CommandResultKind ResultOf(const CommandRecord& record, EndingReading reading) {
  switch (record.outcome) {
    case CommandOutcome::Ok: return CommandResultKind::Ok;
    case CommandOutcome::TimedOut: return CommandResultKind::TimedOut;
    case CommandOutcome::Cancelled: return CommandResultKind::Cancelled;
    case CommandOutcome::Failed: break;
  }
  if (reading == EndingReading::CoreListing && record.exit_status &&
      CoreListingFoundNothing(*record.exit_status, record.stderr_tail)) {
    return CommandResultKind::NothingFound;
  }
  return CommandResultKind::Failed;
}

}  // namespace

std::string TaskName(std::string_view ns, std::string_view pod, std::string_view container) {
  if (ns.empty()) return "cluster";
  std::string task(ns);
  for (std::string_view part : {pod, container}) {
    if (part.empty()) break;
    task.append("/").append(part);
  }
  return task;
}

RunOptions ForTask(std::string_view ns, std::string_view pod, std::string_view container) {
  RunOptions options;
  options.task = TaskName(ns, pod, container);
  return options;
}

bool WasStarted(const CommandRecord& record) {
  return record.outcome != CommandOutcome::Cancelled || record.exit_status || record.signal;
}

CommandEntry EntryOf(const CommandRecord& record, EndingReading reading) {
  CommandEntry entry;
  entry.line = record.line;
  entry.task = record.task;
  entry.started = record.started;
  entry.seconds = record.seconds;
  entry.result = ResultOf(record, reading);
  entry.exitStatus = record.exit_status;
  entry.signal = record.signal;
  // A shell that could not be started wrote nothing; the reason is the runner's.
  entry.stderrText = record.spawn_error.empty() ? record.stderr_tail : record.spawn_error;
  return entry;
}

void CommandJournal::Add(CommandEntry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<CommandEntry> CommandJournal::Entries() const {
  std::vector<CommandEntry> entries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries = entries_;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CommandEntry& a, const CommandEntry& b) { return a.started < b.started; });
  return entries;
}

}  // namespace diagsnap
