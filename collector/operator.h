#pragma once
// ContainerMonitorOperator: the collector's one run record. It holds the settled
// options and the little shared state of a run; every collector operation is a
// method of it. The methods live in several files, grouped by concern:
//   record.cpp      building the record from the settings, namespace list, default parallelism
//   options.cpp     PrintHelp, PrintVar (and the command-line parser and settling, options.h)
//   log.cpp         Log
//   runner.cpp      LocalExec, K8sExecRun, K8sExec, K8sCp (the commands themselves run on a
//                   CommandRunner, command_runner.h)
//   checks.cpp      K8sClientSelector, GetNamespaces, Init
//   traversal.cpp   HandleCluster, HandleNamespace, HandleKinds, kind task, HandleKind, HandleObjs
//   containers.cpp  HandlePod, HandleContainer, init containers and previous logs
//   pod_logs.*      what the pod's YAML says about init containers and restarts
//   sesq.cpp        session-store discovery, HandleSesq
//   archive.cpp     PackageResults, CleanResults, summary

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/command_runner.h"
#include "collector/settings.h"
#include "common/clock.h"

namespace diagsnap {

// What a command line gave back: its standard output, and the reason it failed
// ("exit status 3", "signal: killed", or why the shell could not start), absent
// on success.
struct CommandResult {
  std::string output;
  std::optional<std::string> error;
  std::string errorOutput;  // the last bytes of its standard error, never logged by the runner
  bool ok() const { return !error.has_value(); }
};

// One element of the namespace list: as the user wrote it (for messages) and as
// collected (white space around it dropped).
struct NamespaceElement {
  std::string written;
  std::string name;
};

// Which instance of a container a log comes from: the running one, or the one
// before its last restart.
enum class LogInstance { Current, Previous };

// Most client commands run at once when -p/--parallel is not given: derived from the
// host's cores and available memory (a client process costs up to 64 MB).
int64_t DefaultParallel();

class ContainerMonitorOperator : public Settings {
 public:
  // NewContainerMonitorOperator: reads the clock once and takes its fields from the
  // settings. Without runners given, it makes its own: one for the collection,
  // bounded by the settings' Parallel, and one for packing and clean-up.
  explicit ContainerMonitorOperator(const Settings& settings = Settings{},
                                    std::shared_ptr<CommandRunner> runner = nullptr,
                                    std::shared_ptr<CommandRunner> finisher = nullptr);
  ContainerMonitorOperator(const ContainerMonitorOperator&) = delete;
  ContainerMonitorOperator& operator=(const ContainerMonitorOperator&) = delete;

  // ---- fields ----
  // The settled options are the record's fields (Settings); K8sClient is then
  // filled in by the client check and FileName by packing. The rest is the run's own.
  TimePoint CurrentTime;
  std::string FILE_DATE;
  std::vector<std::string> SesqSrvcs;  // guarded by SesqMutex while tasks run
  std::string DIR_TMP;

  // ---- options.cpp ----
  void PrintHelp() const;
  void PrintVar();

  // ---- log.cpp ----
  // One entry: "<UTC stamp>\t<level>:\t<message>". Standard output unless the level
  // is DEBUG and DebugLog is off; appended to <DstDir>/<DIR_TMP>/diagsnap.log when
  // toFile. A log file that cannot be written ends the process with status 2.
  void Log(std::string_view level, std::string_view message, bool toFile);

  // ---- runner.cpp ----
  // Each runs its line on Runner; options left absent get the run's command time limit.
  CommandResult LocalExec(const std::vector<std::string>& words, bool toFile, RunOptions options = {});
  CommandResult K8sExecRun(std::string_view verb, std::string_view ns, std::string_view name,
                           std::string_view extra, const RunOptions& options = {});
  CommandResult K8sExec(std::string_view ns, std::string_view pod, std::string_view container,
                        std::string_view command, const RunOptions& options = {});
  CommandResult K8sCp(std::string_view ns, std::string_view source, std::string_view destination,
                      std::string_view container, const RunOptions& options = {});
  // LocalExec on a runner of the caller's choice, with its result line.
  CommandResult Execute(CommandRunner& runner, const std::vector<std::string>& words, bool toFile,
                        RunOptions options);

  // ---- checks.cpp ---- false: the run ends with status 1
  bool K8sClientSelector();
  bool GetNamespaces();
  bool Init();

  // ---- traversal.cpp ----
  void HandleCluster();
  void HandleNamespace(const std::string& ns);
  void HandleKinds(const std::string& ns);
  void KindTask(const std::string& ns, const std::string& kind);
  void HandleKind(const std::string& ns, const std::string& kind);
  void HandleObjs(const std::string& ns, const std::string& kind, const std::string& name,
                  const std::string& fileBase);

  // ---- containers.cpp ----
  void HandlePod(const std::string& ns, const std::string& pod);
  void HandleContainer(const std::string& ns, const std::string& pod, const std::string& container);
  // After the pod's YAML is dumped: its init containers' logs and the previous
  // logs of the containers that restarted, as that YAML names them.
  void HandlePodHistory(const std::string& ns, const std::string& pod, const std::string& podYamlPath);
  void HandleInitContainer(const std::string& ns, const std::string& pod, const std::string& container,
                           bool restarted);
  // One log into <container>.log or <container>.previous.log; a failure is logged.
  void SaveLog(const std::string& ns, const std::string& pod, const std::string& container, LogInstance instance);
  // <DstDir>/<DIR_TMP>/<ns>/<pod>/<container>
  std::string ContainerDir(const std::string& ns, const std::string& pod, const std::string& container) const;
  // The steps of HandleContainer; localDir is the container's directory in the work directory.
  void CollectCoreFiles(const std::string& ns, const std::string& pod, const std::string& container,
                        const std::string& localDir);
  bool SnapshotToolPresent(const std::string& ns, const std::string& pod, const std::string& container);
  bool RunSnapshotTool(const std::string& ns, const std::string& pod, const std::string& container);
  void CopySnapshotOut(const std::string& ns, const std::string& pod, const std::string& container,
                       const std::string& localDir);

  // ---- sesq.cpp ----
  void DiscoverSesq(const std::string& ns, const std::string& pod, const std::string& fileBase);
  void HandleSesq();

  // ---- archive.cpp ----
  // False when no archive was made under the final name.
  bool PackageResults();
  // FileName, or the default name when none was given.
  void NameArchive();
  void CleanResults();
  void PrintSummary();

  // The namespace list split at commas. An element that is empty once trimmed is
  // skipped (it would name no namespace and make the cluster-scoped files be written
  // twice at once), and a name given twice is kept once, at its first place.
  std::vector<NamespaceElement> NamespaceElements() const;

  // <DstDir>/<DIR_TMP>
  std::string WorkDir() const { return DstDir + "/" + DIR_TMP; }

  std::mutex SesqMutex;
  // The collection's commands run here; Cancel() ends them when the run must stop.
  std::shared_ptr<CommandRunner> Runner;
  // Packing and clean-up run here, so that stopping the collection does not stop them.
  std::shared_ptr<CommandRunner> Finisher;
};

}  // namespace diagsnap
