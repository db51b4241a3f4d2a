// The run's status record: built from the run record at the end of a run that
// made a work directory, and written at its top so that it travels in the archive.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "collector/operator.h"
#include "collector/options.h"
#include "collector/redaction.h"
#include "common/errors.h"
#include "common/io.h"
#include "common/version.h"

namespace diagsnap {
namespace {

// Passed as Log's toFile argument.
constexpr bool kConsoleOnly = false;

std::expected<void, std::string> WriteWholeFile(const std::string& path, const std::string& text) {
  // O_TRUNC replaces an earlier record, and O_NOFOLLOW makes the open fail if the last part of the
  // path is a symbolic link, so the text cannot land in a file elsewhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(SystemErrorText(errno));
  return WriteAndClose(fd, text);
}

}  // namespace

StatusRecord ContainerMonitorOperator::BuildStatusRecord(RunOutcome outcome, int exitStatus) const {
  StatusRecord record;
  record.toolName = "diagsnap-collector";
  record.toolVersion = VersionText();
  record.started = CurrentTime;
  record.ended = Now();
  record.elapsedSeconds = std::chrono::duration<double>(Progress.Elapsed()).count();
  record.outcome = outcome;
  record.exitStatus = exitStatus;
  record.cluster = Pin;
  record.settings = SettingsForRecord(settings);
  record.commands = Journal.Records();
  // The files are named as the wrapper finds them: from the top of the tree.
  for (CommandRecord& command : record.commands) command.output_file = Tree.Relative(command.output_file);
  // Their lines and complaints come from the cluster too.
  if (settings.Redactor) RedactCommandTexts(*settings.Redactor, record.commands);
  record.counts = {Counts.namespaces, Counts.pods, Counts.containers, Counts.snapshots};
  const ProgressCounts known = Progress.Counts();
  record.totals = {known.namespaces.total, known.pods.total, known.containers.total};
  return record;
}

// A failed write is logged and not returned, so the caller goes on without knowing of it.
void ContainerMonitorOperator::WriteStatusRecord(RunOutcome outcome, int exitStatus) {
  const std::string path = Tree.StatusFile();
  if (auto written = WriteWholeFile(path, StatusJson(BuildStatusRecord(outcome, exitStatus))); !written) {
    Log("ERROR", fmt::format("Status record {} cannot be written: {}", path, written.error()), kConsoleOnly);
  }
}

bool ContainerMonitorOperator::WorkDirExists() const {
  // lstat does not follow links, so a symbolic link to a directory counts as no work directory; so
  // does a failed call.
  struct stat st {};
  return ::lstat(Tree.Root().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ContainerMonitorOperator::CollectedLine() const {
  const std::vector<CommandRecord> commands = Journal.Records();
  // What a stop left undone is said only when there is some, so an ordinary run's line stays as it was.
  std::string stopped;
  for (const CommandResultKind kind : {CommandResultKind::Cancelled, CommandResultKind::Skipped}) {
    if (const int64_t count = CountResults(commands, kind); count > 0) {
      stopped += fmt::format(", {} {}", count, ResultName(kind));
    }
  }
  return fmt::format(
      "Collected {} namespaces, {} pods, {} containers ({} snapshots); {} commands failed, {} timed out{} - "
      "details in {}",
      Counts.namespaces.load(), Counts.pods.load(), Counts.containers.load(), Counts.snapshots.load(),
      CountResults(commands, CommandResultKind::Failed), CountResults(commands, CommandResultKind::TimedOut),
      stopped, kStatusFileName);
}

}  // namespace diagsnap
