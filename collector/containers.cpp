// A pod and its containers: each container's core listing, snapshot and log;
// then the pod's own dumps, and from its YAML the logs of its init containers
// and of the containers' previous instances.

#include <unistd.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "collector/log_window.h"
#include "collector/names.h"
#include "collector/operator.h"
#include "collector/pod_logs.h"
#include "common/io.h"

namespace diagsnap {
namespace {

constexpr std::string_view kCoreDir = "/shared/core";
constexpr std::string_view kToolPath = "/usr/bin/diagsnap-collect";
constexpr std::string_view kToolFixedOptions =
    "-base-config-path /usr/share/diagsnap -overlay /etc/diagsnap-collect/diagsnap-collect.config.yml "
    "-outfile /tmp/diagsnap.tar.gz";
// Must stay the path given to -outfile above: the copy and the clean-up both look for the archive
// here.
constexpr std::string_view kToolArchive = "/tmp/diagsnap.tar.gz";

// The tool's command: its fixed options, then the user's. The time-outs go to
// the tool as the user wrote them, each as one word.
ShellLine ToolCommand(const Settings& s) {
  ShellLine line;
  line.Word(kToolPath).Word(kToolFixedOptions);
  if (!s.PrivateKeys) line.Word("-remove-privatekey-from-all-files");
  // An empty time-out leaves its option out altogether. With LocalTimeout "30s" and GlobalTimeout
  // empty, the line gets -local with 30s and no -global.
  if (!s.LocalTimeout.empty()) line.Word("-local").Value(s.LocalTimeout);
  if (!s.GlobalTimeout.empty()) line.Word("-global").Value(s.GlobalTimeout);
  line.Word("-max-file-size").Word(std::to_string(s.MaxFileSize));
  return line;
}

// The local grep decides: it succeeds only when some listed name is a real core file.
ShellLine CoreListing() {
  ShellLine line;
  // With -v, grep ends with 0 when at least one name lacks "corepxmpipe". A directory holding only
  // "corepxmpipe.1", or nothing, therefore ends with 1, which the CoreListing reading can take as
  // nothing found.
  line.Word("ls -1").Word(kCoreDir).Clause("| grep -v corepxmpipe");
  return line;
}

Call ForContainer(const ContainerRef& ref) { return ForTask(ref.ns, ref.pod, ref.container); }

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Lists the pod's containers and posts one task for each, then returns without waiting for them.
// The rest of the pod's work is in PodTail, which follows when the container tasks are over;
// `done` is passed along so that whoever waits for this pod also waits for that.
void ContainerMonitorOperator::HandlePod(const std::string& ns, const std::string& pod, Join done) {
  Log("INFO", fmt::format("++ Collecting pod: {}/{}", ns, pod), false);
  ++Counts.pods;
  MakeDirectory(Tree.PodDir(ns, pod) + "/");

  const CommandRecord listing = Client.Run(
      Client.Line().Word("-n").Value(ns).Word("get pod").Value(pod).Word("-o jsonpath={.spec.containers[*].name}"),
      Call{TaskName(ns, pod), TimeLimit::Command, Reading::Listing, false}.Doing("listing containers"));
  // A failed listing does not end the pod: names that did arrive are still collected, and PodTail
  // still makes the pod's dumps. A command ended by the run's stop is not logged as an error.
  if (listing.went_wrong()) {
    Log("ERROR", fmt::format("Error on listing containers of pod {}/{}: {}", ns, pod, WhyFailed(listing)), false);
  }

  // Dumped after its containers, so the YAML shows the pod as collection left it.
  const Join containers = After(Tasks(), [this, ns, pod, done] { PodTail(ns, pod, done); });
  const std::vector<std::string> containerNames = ListedNames(listing.output);
  // The total is announced before any task is posted, so no container can be reported done before
  // it is known. An answer of "app sidecar" adds 2.
  Progress.Known(ProgressUnit::Container, static_cast<int64_t>(containerNames.size()));
  for (const auto& container : containerNames) {
    // The task outlives this call, so it owns its ContainerRef. It holds `containers` without
    // using it: that copy is what keeps PodTail waiting.
    Tasks().Post([this, ref = ContainerRef{ns, pod, container}, containers] { HandleContainer(ref); });
  }
}

void ContainerMonitorOperator::PodTail(const std::string& ns, const std::string& pod, Join done) {
  // The dumps come first because HandlePodHistory reads the pod's YAML back from the file written
  // here. The pod counts as done only after the log tasks that the history posts.
  HandleObjs(ns, "pod", pod, Tree.PodFileBase(ns, pod));
  HandlePodHistory(ns, pod, After(Tasks(), [this, ns, pod, done] {
                     Log("INFO", fmt::format("-- Collecting pod: {}/{} is done", ns, pod), false);
                     Progress.Done(ProgressUnit::Pod);
                   }));
}

void ContainerMonitorOperator::HandleContainer(const ContainerRef& ref) {
  Log("INFO", fmt::format("+++ Collecting container: {}", ref.Name()), false);
  ++Counts.containers;
  MakeDirectory(Tree.ContainerDir(ref) + "/");

  CollectCoreFiles(ref);
  // Each step depends on the one before: no run without the tool, and no copy unless the run
  // succeeded, so an archive is fetched only after a run that reported success.
  if (SnapshotToolPresent(ref) && RunSnapshotTool(ref)) CopySnapshotOut(ref);

  // The log is saved whatever happened before.
  SaveLog(ref, LogInstance::Current);
  Log("INFO", fmt::format("--- Collecting container: {} is done", ref.Name()), false);
  Progress.Done(ProgressUnit::Container);
}

void ContainerMonitorOperator::HandlePodHistory(const std::string& ns, const std::string& pod, Join done) {
  // A dump that cannot be read reads as empty: the dump that wrote it has logged its failure.
  const auto sources = ReadPodLogSources(ReadWholeFile(Tree.PodYaml(ns, pod)).value_or(""));
  // Returning here posts no tasks and lets go of `done`, so the pod is still reported as done,
  // only without these logs.
  if (!sources) {
    Log("ERROR", fmt::format("Error on reading pod YAML {}/{}. error: {}", ns, pod, sources.error()), false);
    return;
  }
  for (const auto& init : sources->InitContainers) {
    // Whether the container restarted is worked out now and stored in the task, since `sources` is
    // gone by the time the task runs.
    Tasks().Post([this, ref = ContainerRef{ns, pod, init}, restarted = Listed(sources->Restarted, init), done] {
      HandleInitContainer(ref, restarted);
    });
  }
  // An init container's previous log needs its directory: its own task saves it.
  for (const auto& container : sources->Restarted) {
    // For example, with init container "setup" and restarted "setup" and "app", the first loop
    // handles both logs of "setup" and this one posts only "app". The directory of "app" already
    // exists, because HandleContainer made it before PodTail began.
    if (Listed(sources->InitContainers, container)) continue;
    Tasks().Post([this, ref = ContainerRef{ns, pod, container}, done] { SaveLog(ref, LogInstance::Previous); });
  }
}

void ContainerMonitorOperator::HandleInitContainer(const ContainerRef& ref, bool restarted) {
  // An init container has finished: nothing runs in it, only its logs are left.
  Log("INFO", fmt::format("+++ Collecting init container: {}", ref.Name()), false);
  // The directory must exist before the logs are saved: the shell's redirect creates a file but
  // not the directory around it.
  MakeDirectory(Tree.ContainerDir(ref) + "/");
  SaveLog(ref, LogInstance::Current);
  if (restarted) SaveLog(ref, LogInstance::Previous);
  Log("INFO", fmt::format("--- Collecting init container: {} is done", ref.Name()), false);
}

// Saves one log of one container straight to its file through the shell's redirect, so the text
// does not pass through the collector's memory. The same path serves both instances; the previous
// one adds --previous and gets its own file name from Tree.Log.
void ContainerMonitorOperator::SaveLog(const ContainerRef& ref, LogInstance instance) {
  const bool previous = instance == LogInstance::Previous;
  ShellLine extra;
  extra.Word("-c").Value(ref.container);
  if (previous) extra.Word("--previous");
  extra.Append(LogOptions(settings.LogBounds));
  extra.To(Tree.Log(ref, instance));
  Call call = ForContainer(ref).Doing(previous ? "previous logs" : "logs");
  // Captured by value, so the callback can still name the container and instance whose file it
  // caps.
  call.landed = [this, ref, instance](CommandRecord& record) { CapLog(ref, instance, record); };
  const CommandRecord logs = K8sExecRun(ShellLine().Word("logs"), ref.ns, ref.pod, extra, call);
  if (logs.went_wrong()) {
    Log("ERROR", fmt::format("Error on collecting {}logs for {}", previous ? "previous " : "", ref.Name()), false);
  }
}

// Runs the listing twice: first without a redirect, to learn whether there is a core file at all,
// then into the file. A redirect on the first run would leave an empty file for every container
// without core files. Only names are collected, not the core files themselves.
void ContainerMonitorOperator::CollectCoreFiles(const ContainerRef& ref) {
  Call listing = ForContainer(ref).Doing("core files");
  listing.reading = Reading::CoreListing;
  const CommandRecord found = K8sExec(ref, CoreListing(), listing);
  if (!found.ok()) {
    // Nothing found and a real failure give the same debug line; a cancelled or skipped command
    // gives none.
    if (found.went_wrong() || found.result == CommandResultKind::NothingFound) {
      Log("DEBUG", fmt::format("DiagSnap core files not found on container: {} at {}", ref.container, kCoreDir),
          false);
    }
    return;
  }
  Log("INFO", fmt::format("DiagSnap core files found on container: {} at {}", ref.container, kCoreDir), false);
  K8sExec(ref, CoreListing().To(Tree.CoreListing(ref)), ForContainer(ref).Doing("core files"));
}

bool ContainerMonitorOperator::SnapshotToolPresent(const ContainerRef& ref) {
  Call call = ForContainer(ref).Doing("snapshot tool check");
  // This reading lets an ls that ended with 2 count as nothing found, so that a container without
  // the tool is not recorded as a failed command.
  call.reading = Reading::ToolProbe;
  const CommandRecord probe = K8sExec(ref, ShellLine().Word("ls -l").Word(kToolPath), call);
  if (!probe.ok()) {
    if (probe.went_wrong() || probe.result == CommandResultKind::NothingFound) {
      Log("ERROR",
          fmt::format("Shell disabled or diagSnap binary not found in container: {} at {}{}", ref.container,
                      kToolPath, ref.Tag()),
          false);
    }
    return false;
  }
  Log("DEBUG", fmt::format("DiagSnap binary found in container: {} at {}", ref.container, kToolPath), false);
  return true;
}

bool ContainerMonitorOperator::RunSnapshotTool(const ContainerRef& ref) {
  Log("INFO", "Run diagsnap collector", false);
  Call call = ForContainer(ref).Doing("snapshot");
  // The tool runs under its own kind of time limit, apart from the one used for ordinary commands
  // such as the container listing.
  call.limit = TimeLimit::SnapshotTool;
  const CommandRecord run = K8sExec(ref, ToolCommand(settings), call);
  if (run.ok()) return true;
  // The run's stop ended the tool or kept it from starting: there is no error to report, but also
  // no archive to copy.
  if (!run.went_wrong()) return false;
  Log("ERROR", fmt::format("Shell disabled on container {}. error: {}{}", ref.container, run.Reason(), ref.Tag()),
      false);
  Log("ERROR",
      fmt::format("Diagsnap run failed on container: {}. error: {}{}", ref.container, run.Reason(), ref.Tag()),
      false);
  return false;
}

void ContainerMonitorOperator::CopySnapshotOut(const ContainerRef& ref) {
  Log("DEBUG", "Copying diagsnap collected data tar to local client", false);
  const std::string localArchive = Tree.Snapshot(ref);
  const CommandRecord copy =
      K8sCp(ref.ns, fmt::format("{}:{}", ref.pod, kToolArchive), localArchive, ref.container,
            ForContainer(ref).Doing("copy"));
  // This covers a cancelled copy too: the partial file goes whatever the cause, while the error is
  // logged only if the copy itself went wrong.
  if (!copy.ok()) {
    // A copy broken off half way must not pass for a snapshot archive.
    ::unlink(localArchive.c_str());
    if (copy.went_wrong()) Log("ERROR", "Diagsnap copy collected data tar error" + ref.Tag(), false);
    return;
  }
  // Only archives that arrived whole are counted, and only then is the one in the container
  // removed.
  ++Counts.snapshots;
  Log("DEBUG", fmt::format("Clean diagsnap collect data tar on container: {}", ref.container), false);
  const CommandRecord removal =
      K8sExec(ref, ShellLine().Word("rm -f").Word(kToolArchive), ForContainer(ref).Doing("clean-up"));
  // A failed removal is logged and nothing more: the local archive and its count stand.
  if (removal.went_wrong()) {
    Log("ERROR",
        fmt::format("Failed cleaning diagsnap collected data tar on container: {}, error: {}{}", ref.container,
                    removal.Reason(), ref.Tag()),
        false);
  }
}

}  // namespace diagsnap
