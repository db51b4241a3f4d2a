/*
 * Turns lists of shell words into one command line, runs it through a CommandRunner and maps the
 * record to a CommandResult. K8sExec shapes its arguments for K8sExecRun; that method and K8sCp
 * put the client first and go through LocalExec, which calls Execute with the operator's own
 * runner. Execute quotes nothing, so an outside value must be quoted before it enters the list.
 */
#include <fmt/format.h>

#include "collector/operator.h"
#include "collector/shell.h"

namespace diagsnap {

namespace {

// The result line holds at most the runner's share of the output; what was cut
// is said on a line of its own.
std::string OutputForLog(const CommandRecord& record) {
  // With 100 bytes kept and 20 dropped, the added line reads "output cut after 100 bytes: 20 more
  // bytes dropped".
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
  const std::string line = JoinWords(words);
  // CommandTimeout fills in only where the caller set no limit.
  if (!options.timeout_seconds) options.timeout_seconds = CommandTimeout;
  // The client's complaints stay in the record; they are never shown or logged here.
  const CommandRecord record = runner.Run(line, options);

  CommandResult result;
  // Output is handed over on failure too, so a caller can still use what arrived before the
  // command failed.
  result.output = record.output;
  result.errorOutput = record.stderr_tail;
  if (!record.ok()) result.error = record.Reason();
  if (result.error) {
    Log("DEBUG",
        fmt::format("Error: command: {}, resultCode: {}, error: {}", line, OutputForLog(record), *result.error),
        toFile);
  } else {
    Log("DEBUG", "Result code: " + OutputForLog(record), toFile);
  }
  return result;
}

CommandResult ContainerMonitorOperator::K8sExecRun(std::string_view verb, std::string_view ns, std::string_view name,
                                                   std::string_view extra, const RunOptions& options) {
  // The verb stays unquoted because it may hold several words, as "exec -i" does; quoting would
  // make it one.
  std::vector<std::string> words{K8sClient, std::string(verb)};
  if (!ns.empty()) {
    words.emplace_back("-n");
    words.push_back(ShellQuote(ns));
  }
  if (!name.empty()) words.push_back(ShellQuote(name));
  // Goes in raw for the same reason, so the caller quotes the values inside it.
  if (!extra.empty()) words.emplace_back(extra);
  return LocalExec(words, true, options);
}

CommandResult ContainerMonitorOperator::K8sExec(std::string_view ns, std::string_view pod,
                                                std::string_view container, std::string_view command,
                                                const RunOptions& options) {
  // Container app and command "ls /tmp" end the line with "-c app -- ls /tmp"; the -- keeps the
  // client from reading the command's options as its own. The command is unquoted, so the local
  // shell interprets any syntax in it.
  return K8sExecRun("exec -i", ns, pod, fmt::format("-c {} -- {}", ShellQuote(container), command), options);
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
  return LocalExec(words, true, options);
}

}  // namespace diagsnap
