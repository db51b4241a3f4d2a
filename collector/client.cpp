#include "collector/client.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "collector/activity.h"
#include "collector/client_answers.h"
#include "collector/flags.h"
#include "common/text.h"

namespace diagsnap {
namespace {

// The tool keeps its own per-container limit (-gt): its exec is given that limit
// and two minutes more to finish, copy and report, or the command limit when
// that is longer.
constexpr int64_t kToolReportSeconds = 120;

// The result line holds at most the runner's share of the output; what was cut
// is said on a line of its own.
std::string OutputForLog(const CommandRecord& record) {
  if (record.output_dropped == 0) return record.output;
  return fmt::format("{}\n[output cut after {} bytes: {} more bytes dropped]", record.output, record.output.size(),
                     record.output_dropped);
}

bool WholeOutput(Reading reading) { return reading == Reading::Listing || reading == Reading::PipedListing; }

void ReadEnding(CommandRecord& record, Reading reading) {
  if (reading == Reading::CoreListing && record.result == CommandResultKind::Failed && record.exit_status &&
      CoreListingFoundNothing(*record.exit_status, record.stderr_tail)) {
    record.result = CommandResultKind::NothingFound;
  }
  if (reading == Reading::ToolProbe && record.result == CommandResultKind::Failed && record.exit_status &&
      ToolProbeFoundNothing(*record.exit_status, record.stderr_tail)) {
    record.result = CommandResultKind::NothingFound;
  }
  if (!record.ok()) return;
  if (WholeOutput(reading) && record.output_dropped > 0) {
    // A listing cut anywhere could drop names or end in half of one: none of it is used.
    record.result = CommandResultKind::Failed;
    record.refused = fmt::format("its output is larger than {} MiB", kWholeOutputCap >> 20);
    std::string().swap(record.output);
  } else if (reading == Reading::PipedListing) {
    // Without a pipefail shell the status is the pipe's last stage's: the
    // client's own failure then shows only in what it wrote to standard error.
    if (const std::string complaint = ClientComplaint(record.stderr_tail); !complaint.empty()) {
      record.result = CommandResultKind::Failed;
      record.refused = "the client failed: " + complaint;
    }
  }
}

}  // namespace

bool ClientMissing(const CommandRecord& record) {
  return !record.spawn_error.empty() || record.exit_status == 127 || record.exit_status == 126;
}

int64_t LimitSeconds(TimeLimit limit, const Settings& settings) {
  switch (limit) {
    case TimeLimit::None:
      return 0;
    case TimeLimit::Command:
      return settings.CommandTimeout;
    case TimeLimit::SnapshotTool:
      break;
  }
  const auto global = ParseFlagInteger(TrimSpace(settings.GlobalTimeout));
  if (settings.CommandTimeout > 0 && global && *global > 0 &&
      *global < std::numeric_limits<int64_t>::max() - kToolReportSeconds) {
    return std::max(settings.CommandTimeout, *global + kToolReportSeconds);
  }
  return settings.CommandTimeout;
}

std::string TaskName(std::string_view ns, std::string_view pod, std::string_view container) {
  if (ns.empty()) return "cluster";
  std::string task(ns);
  for (std::string_view part : {pod, container}) {
    if (part.empty()) break;
    task.append("/").append(part);
  }
  return task;
}

Call ForTask(std::string_view ns, std::string_view pod, std::string_view container) {
  return Call{TaskName(ns, pod, container)};
}

std::string WhyFailed(const CommandRecord& record) {
  if (record.result == CommandResultKind::TimedOut || record.result == CommandResultKind::Cancelled) {
    return record.Reason();
  }
  const std::string said = ReasonLine(record.ErrorText());
  return said.empty() ? record.Reason() : said;
}

ShellLine ClientCommands::Line() const {
  ShellLine line;
  line.Word(client_);
  return line;
}

RunOptions ClientCommands::OptionsFor(const Call& call, std::vector<std::string> environment) const {
  RunOptions options;
  options.task = call.task;
  options.timeout_seconds = LimitSeconds(call.limit, settings_);
  options.environment = std::move(environment);
  if (WholeOutput(call.reading)) options.output_cap = kWholeOutputCap;
  options.every_stage_counts = call.reading == Reading::PipedListing;
  return options;
}

CommandRecord ClientCommands::RunListed(CommandRunner& runner, const ShellLine& line, const Call& call,
                                        RunOptions options) {
  const RunningCommands::Entry running = running_.Enter(CommandLabel(line, call.activity, call.task));
  options.on_started = [&running](pid_t) { running.Started(); };
  return runner.Run(line, options);
}

CommandRecord ClientCommands::Run(const ShellLine& line, const Call& call) {
  // Only the environment pins the command: its line stays as the user would type it.
  CommandRecord record = RunListed(runner_, line, call, OptionsFor(call, environment_));
  if (!record.started_process()) return Skip(line, call);
  record.argv = line.Argv();
  record.output_file = line.Redirect().value_or("");
  ReadEnding(record, call.reading);
  if (call.landed) call.landed(record);
  journal_.Add(record);
  LogResult(record, call.toFile);
  if (record.output_dropped > 0 && WholeOutput(call.reading)) {
    log_.Write("ERROR", fmt::format("Error: the output of \"{}\" is larger than {} MiB and is not used", record.line,
                                    kWholeOutputCap >> 20),
               false);
  }
  return record;
}

CommandRecord ClientCommands::Skip(const ShellLine& line, const Call& call) {
  CommandRecord record;
  record.line = line.Text();
  record.argv = line.Argv();
  record.output_file = line.Redirect().value_or("");
  record.task = call.task;
  record.started = Now();
  record.result = CommandResultKind::Skipped;
  journal_.Add(record);
  return record;
}

CommandRecord ClientCommands::RunLocal(CommandRunner& runner, const ShellLine& line, const Call& call) {
  CommandRecord record = RunListed(runner, line, call, OptionsFor(call, {}));
  LogResult(record, call.toFile);
  return record;
}

CommandRecord ClientCommands::RunQuiet(const ShellLine& line, const Call& call, std::vector<std::string> environment) {
  CommandRecord record = RunListed(runner_, line, call, OptionsFor(call, std::move(environment)));
  ReadEnding(record, call.reading);
  return record;
}

void ClientCommands::LogResult(const CommandRecord& record, bool toFile) const {
  // A command the runner refused once the run was stopping did nothing worth a line.
  if (!record.started_process()) return;
  // The command's complaints are kept for the caller and the status record; they are never logged here.
  if (record.ok()) {
    log_.Write("DEBUG", "Result code: " + OutputForLog(record), toFile);
    return;
  }
  log_.Write("DEBUG",
             fmt::format("Error: command: {}, resultCode: {}, error: {}", record.line, OutputForLog(record),
                         record.Reason()),
             toFile);
}

}  // namespace diagsnap
