#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "collector/flags.h"
#include "collector/names.h"
#include "collector/operator.h"
#include "collector/pod_logs.h"
#include "collector/shell.h"
#include "collector/tasks.h"
#include "common/collected_tree.h"

namespace diagsnap {
namespace {

constexpr std::string_view kCoreDir = "/shared/core";
constexpr std::string_view kToolPath = "/usr/bin/diagsnap-collect";
constexpr std::string_view kToolFixedOptions =
    "-base-config-path /usr/share/diagsnap -overlay /etc/diagsnap-collect/diagsnap-collect.config.yml "
    "-outfile /tmp/diagsnap.tar.gz";
constexpr std::string_view kToolArchive = "/tmp/diagsnap.tar.gz";

// The options after the tool's fixed ones; always begins with a space. The
// time-outs go to the tool as the user wrote them, each as one word.
std::string ToolOptions(const ContainerMonitorOperator& run) {
  std::string options;
  if (!run.PrivateKeys) options = fmt::format("{} -remove-privatekey-from-all-files", options);
  if (!run.LocalTimeout.empty()) options = fmt::format("{} -local {}", options, ShellQuote(run.LocalTimeout));
  if (!run.GlobalTimeout.empty()) options = fmt::format("{} -global {}", options, ShellQuote(run.GlobalTimeout));
  return fmt::format("{} -max-file-size {}", options, run.MaxFileSize);
}

// The tool keeps its own per-container limit (-gt); its exec is given that
// limit and two minutes more to finish, copy and report, or the command limit
// when that is longer.
RunOptions ToolRunOptions(const ContainerMonitorOperator& run) {
  RunOptions options;
  options.timeout_seconds = run.CommandTimeout;
  const auto global = ParseFlagInteger(TrimSpace(run.GlobalTimeout));
  if (run.CommandTimeout > 0 && global && *global > 0 && *global < INT64_MAX - 120) {
    options.timeout_seconds = std::max(run.CommandTimeout, *global + 120);
  }
  return options;
}

// A file that cannot be read reads as empty: the dump that wrote it has
// already logged its failure.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void ContainerMonitorOperator::HandlePod(const std::string& ns, const std::string& pod) {
  Log("INFO", fmt::format("++ Collecting pod: {}/{}", ns, pod), false);
  LocalExec({"mkdir", "-p", ShellQuote(fmt::format("{}/{}/{}/{}/", DstDir, DIR_TMP, ns, pod))}, false);

  const CommandResult listing = LocalExec(
      {K8sClient, "-n", ShellQuote(ns), "get pod", ShellQuote(pod), "-o jsonpath={.spec.containers[*].name}"},
      false);

  {
    TaskGroup containers;
    for (const auto& container : ListedNames(listing.output)) {
      containers.Start([this, ns, pod, container] { HandleContainer(ns, pod, container); });
    }
    containers.Wait();
  }

  // Dumped after its containers, so the YAML shows the pod as collection left it.
  const std::string podFileBase = fmt::format("{}/{}/{}/{}/{}", DstDir, DIR_TMP, ns, pod, pod);
  HandleObjs(ns, "pod", pod, podFileBase);
  HandlePodHistory(ns, pod, podFileBase + tree::kYamlExtension);
  Log("INFO", fmt::format("-- Collecting pod: {}/{} is done", ns, pod), false);
}

void ContainerMonitorOperator::HandleContainer(const std::string& ns, const std::string& pod,
                                               const std::string& container) {
  Log("INFO", fmt::format("+++ Collecting container: {}/{}/{}", ns, pod, container), false);
  const std::string localDir = ContainerDir(ns, pod, container);
  LocalExec({"mkdir", "-p", ShellQuote(localDir + "/")}, false);

  CollectCoreFiles(ns, pod, container, localDir);
  if (SnapshotToolPresent(ns, pod, container) && RunSnapshotTool(ns, pod, container)) {
    CopySnapshotOut(ns, pod, container, localDir);
  }

  // The log is saved whatever happened before.
  SaveLog(ns, pod, container, LogInstance::Current);
  Log("INFO", fmt::format("--- Collecting container: {}/{}/{} is done", ns, pod, container), false);
}

void ContainerMonitorOperator::HandlePodHistory(const std::string& ns, const std::string& pod,
                                                const std::string& podYamlPath) {
  const auto sources = ReadPodLogSources(ReadText(podYamlPath));
  if (!sources) {
    Log("ERROR", fmt::format("Error on reading pod YAML {}/{}. error: {}", ns, pod, sources.error()), false);
    return;
  }
  TaskGroup logs;
  for (const auto& init : sources->InitContainers) {
    const bool restarted = Listed(sources->Restarted, init);
    logs.Start([this, ns, pod, init, restarted] { HandleInitContainer(ns, pod, init, restarted); });
  }
  // An init container's previous log needs its directory: its own task saves it.
  for (const auto& container : sources->Restarted) {
    if (Listed(sources->InitContainers, container)) continue;
    logs.Start([this, ns, pod, container] { SaveLog(ns, pod, container, LogInstance::Previous); });
  }
  logs.Wait();
}

void ContainerMonitorOperator::HandleInitContainer(const std::string& ns, const std::string& pod,
                                                   const std::string& container, bool restarted) {
  // An init container has finished: nothing runs in it, only its logs are left.
  Log("INFO", fmt::format("+++ Collecting init container: {}/{}/{}", ns, pod, container), false);
  LocalExec({"mkdir", "-p", ShellQuote(ContainerDir(ns, pod, container) + "/")}, false);
  SaveLog(ns, pod, container, LogInstance::Current);
  if (restarted) SaveLog(ns, pod, container, LogInstance::Previous);
  Log("INFO", fmt::format("--- Collecting init container: {}/{}/{} is done", ns, pod, container), false);
}

void ContainerMonitorOperator::SaveLog(const std::string& ns, const std::string& pod, const std::string& container,
                                       LogInstance instance) {
  const bool previous = instance == LogInstance::Previous;
  const std::string file = fmt::format("{}/{}", ContainerDir(ns, pod, container),
                                       previous ? tree::PreviousLogName(container) : tree::ContainerLogName(container));
  const std::string_view option = previous ? " --previous" : "";
  const CommandResult logs =
      K8sExecRun("logs", ns, pod, fmt::format("-c {}{} > {}", ShellQuote(container), option, ShellQuote(file)));
  if (!logs.ok()) {
    const std::string_view which = previous ? "previous " : "";
    Log("ERROR", fmt::format("Error on collecting {}logs for {}/{}/{}", which, ns, pod, container), false);
  }
}

std::string ContainerMonitorOperator::ContainerDir(const std::string& ns, const std::string& pod,
                                                   const std::string& container) const {
  return fmt::format("{}/{}/{}/{}/{}", DstDir, DIR_TMP, ns, pod, container);
}

void ContainerMonitorOperator::CollectCoreFiles(const std::string& ns, const std::string& pod,
                                                const std::string& container, const std::string& localDir) {
  // The local grep decides: it succeeds only when some listed name is a real core file.
  const std::string coreListing = fmt::format("ls -1 {} | grep -v corepxmpipe", kCoreDir);
  if (!K8sExec(ns, pod, container, coreListing).ok()) {
    Log("DEBUG", fmt::format("DiagSnap core files not found on container: {} at {}", container, kCoreDir), false);
    return;
  }
  Log("INFO", fmt::format("DiagSnap core files found on container: {} at {}", container, kCoreDir), false);
  K8sExecRun("exec -i", ns, pod,
             fmt::format("-c {} -- {} > {}", ShellQuote(container), coreListing,
                         ShellQuote(fmt::format("{}/{}", localDir, tree::kCoreFiles))));
}

bool ContainerMonitorOperator::SnapshotToolPresent(const std::string& ns, const std::string& pod,
                                                   const std::string& container) {
  if (!K8sExec(ns, pod, container, fmt::format("ls -l {}", kToolPath)).ok()) {
    Log("ERROR",
        fmt::format("Shell disabled or diagSnap binary not found in container: {} at {}", container, kToolPath),
        false);
    return false;
  }
  Log("DEBUG", fmt::format("DiagSnap binary found in container: {} at {}", container, kToolPath), false);
  return true;
}

bool ContainerMonitorOperator::RunSnapshotTool(const std::string& ns, const std::string& pod,
                                               const std::string& container) {
  Log("INFO", "Run diagsnap collector", false);
  const CommandResult run =
      K8sExec(ns, pod, container, fmt::format("{} {}{}", kToolPath, kToolFixedOptions, ToolOptions(*this)),
              ToolRunOptions(*this));
  if (run.ok()) return true;
  Log("ERROR", fmt::format("Shell disabled on container {}. error: {}", container, *run.error), false);
  Log("ERROR", fmt::format("Diagsnap run failed on container: {}. error: {}", container, *run.error), false);
  return false;
}

void ContainerMonitorOperator::CopySnapshotOut(const std::string& ns, const std::string& pod,
                                               const std::string& container, const std::string& localDir) {
  Log("DEBUG", "Copying diagsnap collected data tar to local client", false);
  const std::string localArchive = fmt::format("{}/{}", localDir, tree::kSnapshotArchive);
  const CommandResult copy = K8sCp(ns, fmt::format("{}:{}", pod, kToolArchive), localArchive, container);
  if (!copy.ok()) {
    // A copy broken off half way must not pass for a snapshot archive.
    ::unlink(localArchive.c_str());
    Log("ERROR", "Diagsnap copy collected data tar error", false);
    return;
  }
  Log("DEBUG", fmt::format("Clean diagsnap collect data tar on container: {}", container), false);
  const CommandResult removal = K8sExec(ns, pod, container, fmt::format("rm -f {}", kToolArchive));
  if (!removal.ok()) {
    Log("ERROR",
        fmt::format("Failed cleaning diagsnap collected data tar on container: {}, error: {}", container,
                    *removal.error),
        false);
  }
}

}  // namespace diagsnap
