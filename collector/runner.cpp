#include <fmt/format.h>

#include "collector/operator.h"
#include "collector/shell.h"

namespace diagsnap {

namespace {

// The result line holds at most the runner's share of the output; what was cut
// is said on a line of its own.
std::string OutputForLog(const CommandRecord& record) {
  if (record.output_dropped == 0) return record.output;
  return fmt::format("{}\n[output cut after {} bytes: {} more bytes dropped]", record.output, record.output.size(),
                     record.output_dropped);
}

}  // namespace

CommandResult ContainerMonitorOperator::LocalExec(const std::vector<std::string>& words, bool toFile,
                                                  RunOptions options) {
  return Execute(*Runner, words, toFile, std::move(options));
}

CommandResult ContainerMonitorOperator::Execute(CommandRunner& runner, const std::vector<std::string>& words,
                                                bool toFile, RunOptions options) {
  return Reported(RunWords(runner, words, std::move(options)), toFile);
}

CommandResult ContainerMonitorOperator::ClientExec(const std::vector<std::string>& words, bool toFile,
                                                   RunOptions options, EndingReading reading) {
  // Only the environment pins the command: its line stays as the user would type it.
  options.environment.insert(options.environment.end(), ClientEnvironment.begin(), ClientEnvironment.end());
  CommandRecord record = RunWords(*Runner, words, std::move(options));
  if (WasStarted(record)) Journal.Add(EntryOf(record, reading));
  return Reported(std::move(record), toFile);
}

CommandRecord ContainerMonitorOperator::RunWords(CommandRunner& runner, const std::vector<std::string>& words,
                                                 RunOptions options) const {
  if (!options.timeout_seconds) options.timeout_seconds = CommandTimeout;
  return runner.Run(JoinWords(words), options);
}

CommandResult ContainerMonitorOperator::Reported(CommandRecord record, bool toFile) {
  // The command's complaints are kept for the caller and the status record; they are never logged here.
  std::optional<std::string> error;
  if (!record.ok()) error = record.Reason();
  if (error) {
    Log("DEBUG", fmt::format("Error: command: {}, resultCode: {}, error: {}", record.line, OutputForLog(record),
                             *error),
        toFile);
  } else {
    Log("DEBUG", "Result code: " + OutputForLog(record), toFile);
  }
  return CommandResult{std::move(record.output), std::move(error), std::move(record.stderr_tail), record.outcome};
}

CommandResult ContainerMonitorOperator::K8sExecRun(std::string_view verb, std::string_view ns, std::string_view name,
                                                   std::string_view extra, const RunOptions& options,
                                                   EndingReading reading) {
  std::vector<std::string> words{K8sClient, std::string(verb)};
  if (!ns.empty()) {
    words.emplace_back("-n");
    words.push_back(ShellQuote(ns));
  }
  if (!name.empty()) words.push_back(ShellQuote(name));
  if (!extra.empty()) words.emplace_back(extra);
  return ClientExec(words, true, options, reading);
}

CommandResult ContainerMonitorOperator::K8sExec(std::string_view ns, std::string_view pod,
                                                std::string_view container, std::string_view command,
                                                const RunOptions& options, EndingReading reading) {
  return K8sExecRun("exec -i", ns, pod, fmt::format("-c {} -- {}", ShellQuote(container), command), options,
                    reading);
}

CommandResult ContainerMonitorOperator::K8sCp(std::string_view ns, std::string_view source,
                                              std::string_view destination, std::string_view container,
                                              const RunOptions& options) {
  std::vector<std::string> words{K8sClient, "cp"};
  if (!ns.empty()) {
    words.emplace_back("-n");
    words.push_back(ShellQuote(ns));
  }
  words.push_back(ShellQuote(source));
  words.push_back(ShellQuote(destination));
  words.push_back("-c " + ShellQuote(container));
  return ClientExec(words, true, options);
}

}  // namespace diagsnap
