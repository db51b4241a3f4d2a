// The redaction step of a run (--redact, redaction.h): after the collection,
// before the status record and packing.

#include "collector/redaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "collector/operator.h"
#include "common/collected_tree.h"
#include "common/errors.h"
#include "common/io.h"
#include "common/run_status.h"
#include "common/try.h"

namespace diagsnap {
namespace {

constexpr bool kConsoleOnly = false;

// The work is reading and matching, so one thread per core; more would only queue.
unsigned RedactionThreads() { return std::max(1U, std::thread::hardware_concurrency()); }

// Masks one text in place; adds what it masked to counts.
void RedactText(const redact::Redactor& redactor, std::string& text, redact::RuleCounts& counts) {
  if (text.empty()) return;
  redact::RedactedText redacted = redactor.Redact(text);
  if (redacted.counts.empty()) return;
  redact::AddCounts(counts, redacted.counts);
  text = std::move(redacted.text);
}

}  // namespace

std::expected<void, std::string> SettleRedaction(Settings& settings, bool rulesGiven) {
  settings.Redactor = TRY(redact::RedactorForOptions(
      settings.Redact, rulesGiven ? std::optional<std::string>(settings.RedactRules) : std::nullopt));
  settings.Redact = settings.Redactor != nullptr;
  return {};
}

bool KeptAsCollected(std::string_view relativePath) {
  return relativePath == kStatusFileName || relativePath == tree::kRedactionReport ||
         tree::IsSnapshotArchive(relativePath);
}

redact::RuleCounts RedactCommandTexts(const redact::Redactor& redactor, std::vector<CommandRecord>& commands) {
  redact::RuleCounts counts;
  for (CommandRecord& command : commands) {
    RedactText(redactor, command.line, counts);
    RedactText(redactor, command.stderr_tail, counts);
    RedactText(redactor, command.spawn_error, counts);
  }
  return counts;
}

std::string DroppedFileLine(const redact::FileFailure& failure) {
  if (!failure.removed) {
    return fmt::format("File {} could not be redacted, nor removed: {}; nothing is packed", failure.path,
                       failure.reason);
  }
  return fmt::format("File {} could not be redacted and was left out of the archive: {}", failure.path,
                     failure.reason);
}

void ContainerMonitorOperator::RedactResults() {
  if (!settings.Redactor) return;
  const redact::Redactor& redactor = *settings.Redactor;
  Log("INFO", "Redacting the collected files", kConsoleOnly);
  const RunningCommands::Entry running = Client.Running().Enter("redaction of the collected files");
  running.Started();
  redact::RedactionReport report = redact::RedactTree(redactor, Tree.Root(), KeptAsCollected, RedactionThreads());
  RecapRedactedLogs(report);
  // The record is written later, from the same journal, through the same masks.
  std::vector<CommandRecord> commands = Journal.Records();
  report.files.push_back({kStatusFileName, RedactCommandTexts(redactor, commands)});
  for (const redact::FileFailure& failure : report.failed) {
    Log("ERROR", DroppedFileLine(failure), kConsoleOnly);
    if (failure.removed && failure.path == tree::kRunLog) ReplaceDroppedRunLog(failure.reason);
  }
  if (auto written = redact::WriteRedactionReport(Tree.Root(), report); !written) {
    Log("ERROR", fmt::format("Redaction report cannot be written: {}", written.error()), kConsoleOnly);
  }
  Redaction = std::move(report);
}

bool ContainerMonitorOperator::RedactionAllowsPacking() const {
  if (!Redaction) return true;
  return std::none_of(Redaction->failed.begin(), Redaction->failed.end(),
                      [](const redact::FileFailure& failure) { return !failure.removed; });
}

std::optional<std::string> ContainerMonitorOperator::RedactionLine() const {
  if (!Redaction) return std::nullopt;
  return redact::RedactionSummaryLine(Redaction->Total(), redact::FilesChanged(*Redaction));
}

// The package's run log then says why the collector's is missing: one line in
// its place. Written without the run log's own fatal end, since a full disk
// is the likely reason the redaction failed.
void ContainerMonitorOperator::ReplaceDroppedRunLog(const std::string& reason) {
  const std::string path = Tree.RunLog();
  const std::string line =
      fmt::format("{}\tERROR:\tThe run log could not be redacted and was left out: {}; see {}\n",
                  LogStamp(ToUtc(Now())), reason, tree::kRedactionReport);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  std::expected<void, std::string> written;
  if (fd < 0) {
    written = std::unexpected(SystemErrorText(errno));
  } else {
    written = WriteAndClose(fd, line);
  }
  if (!written) Log("ERROR", fmt::format("Run log {} cannot be written: {}", path, written.error()), kConsoleOnly);
}

}  // namespace diagsnap
