#include <fmt/format.h>

#include "collector/operator.h"
#include "collector/shell.h"
#include "common/process.h"

namespace diagsnap {

CommandResult ContainerMonitorOperator::LocalExec(const std::vector<std::string>& words, bool toFile) {
  const std::string line = JoinWords(words);
  SpawnRequest request;
  request.argv = {"/bin/sh", "-c", line};
  request.out = Stream::Capture;
  request.err = Stream::Discard;  // the client's complaints are never shown or logged

  std::expected<ProcessResult, std::string> run;
  {
    CommandSlots::Hold slot(Slots);
    run = RunProcess(request);
  }

  CommandResult result;
  if (!run) {
    result.error = run.error();
  } else {
    result.output = std::move(run->output);
    if (!run->Succeeded()) result.error = DescribeExit(run->wait_status);
  }
  if (result.error) {
    Log("DEBUG", fmt::format("Error: command: {}, resultCode: {}, error: {}", line, result.output, *result.error),
        toFile);
  } else {
    Log("DEBUG", "Result code: " + result.output, toFile);
  }
  return result;
}

CommandResult ContainerMonitorOperator::K8sExecRun(std::string_view verb, std::string_view ns, std::string_view name,
                                                   std::string_view extra) {
  std::vector<std::string> words{K8sClient, std::string(verb)};
  if (!ns.empty()) {
    words.emplace_back("-n");
    words.push_back(ShellQuote(ns));
  }
  if (!name.empty()) words.push_back(ShellQuote(name));
  if (!extra.empty()) words.emplace_back(extra);
  return LocalExec(words, true);
}

CommandResult ContainerMonitorOperator::K8sExec(std::string_view ns, std::string_view pod,
                                                std::string_view container, std::string_view command) {
  return K8sExecRun("exec -i", ns, pod, fmt::format("-c {} -- {}", ShellQuote(container), command));
}

CommandResult ContainerMonitorOperator::K8sCp(std::string_view ns, std::string_view source,
                                              std::string_view destination, std::string_view container) {
  std::vector<std::string> words{K8sClient, "cp"};
  if (!ns.empty()) {
    words.emplace_back("-n");
    words.push_back(ShellQuote(ns));
  }
  words.push_back(ShellQuote(source));
  words.push_back(ShellQuote(destination));
  words.push_back("-c " + ShellQuote(container));
  return LocalExec(words, true);
}

}  // namespace diagsnap
