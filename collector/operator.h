#pragma once
// ContainerMonitorOperator: the collector's one run record. It holds the settled
// options (never changed), the little that the run decides for itself, and the
// collaborators that own the run's shared state; every collector operation is a
// method of it, a short body over those pieces:
//   Settings        settings.h     the options as settled
//   WorkTree        work_tree.h    every path below the work directory
//   RunLog          run_log.h      console and run-log entries
//   ClientCommands  client.h       client and local commands: lines, time limits, result lines, the journal
//   SessionStores   session_stores.h  the session stores pods announce
//   TaskPool        task_pool.h    the traversal's tasks and what comes after them
// The methods live in files by concern:
//   operator.cpp    building the record, Log, the namespace list, the command composers
//   options.cpp     PrintHelp, PrintVar (and the option table, options.h)
//   pin.cpp         PinCluster: the kubeconfig snapshot every client command is given
//   checks.cpp      K8sClientSelector, GetNamespaces, Init
//   traversal.cpp   HandleCluster, HandleNamespace, HandleKinds, kind task, HandleKind, HandleObjs
//   containers.cpp  HandlePod, HandleContainer, init containers and previous logs
//   log_bounds.cpp  CapLog: a landed log cut to --max-log-size
//   sesq.cpp        session-store discovery, HandleSesq
//   archive.cpp     PackageResults, CleanResults, summary
//   redaction.cpp   RedactResults: the work tree under --redact (redaction.h)
//   status.cpp      the status record (status_record.h) of the run
//   watch.cpp       the heartbeat beside the traversal (progress.h, heartbeat.h)

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/client.h"
#include "collector/command_journal.h"
#include "collector/command_runner.h"
#include "collector/kubeconfig.h"
#include "collector/progress.h"
#include "collector/run_log.h"
#include "collector/session_stores.h"
#include "collector/settings.h"
#include "collector/shell_line.h"
#include "collector/status_record.h"
#include "collector/task_pool.h"
#include "collector/ticker.h"
#include "collector/work_tree.h"
#include "common/clock.h"
#include "common/redact_report.h"

namespace diagsnap {

class KindScope;

// What the collection reached, for the status record; counted as tasks run.
struct Tally {
  std::atomic<int64_t> namespaces{0};
  std::atomic<int64_t> pods{0};
  std::atomic<int64_t> containers{0};
  std::atomic<int64_t> snapshots{0};  // snapshot archives copied out
};

// One element of the namespace list: as the user wrote it (for messages) and as
// collected (white space around it dropped).
struct NamespaceElement {
  std::string written;
  std::string name;
};

// The runners a record uses; absent ones are made from the settings.
struct Runners {
  std::shared_ptr<CommandRunner> collection;  // the collection's commands; cancelled when the run must stop
  std::shared_ptr<CommandRunner> finishing;   // packing and clean-up, which stopping the collection leaves alone
};

class ContainerMonitorOperator {
 public:
  // NewContainerMonitorOperator: reads the clock once. console: where entries are shown.
  explicit ContainerMonitorOperator(const Settings& settings = Settings{}, Runners runners = {}, int console = 1);
  ~ContainerMonitorOperator();
  ContainerMonitorOperator(const ContainerMonitorOperator&) = delete;
  ContainerMonitorOperator& operator=(const ContainerMonitorOperator&) = delete;

  // ---- fixed for the run ----
  const Settings settings;
  const TimePoint CurrentTime;
  const std::string FILE_DATE;
  const std::string DIR_TMP;
  const WorkTree Tree;  // <DstDir>/<DIR_TMP> and everything below it

  // ---- options.cpp ----
  void PrintHelp() const;
  void PrintVar();

  // ---- operator.cpp ----
  // One entry: "<UTC stamp>\t<level>:\t<message>" (run_log.h).
  void Log(std::string_view level, std::string_view message, bool toFile);
  // A local command on the collection's runner.
  CommandRecord LocalExec(const ShellLine& line, bool toFile, Call call = {});
  // Client commands: "<client> <verb> [-n <ns>] [<name>] [<extra>]", and the two
  // forms built on it; the namespace and name are values, verb and extra are lines.
  CommandRecord K8sExecRun(const ShellLine& verb, std::string_view ns, std::string_view name, const ShellLine& extra,
                           const Call& call);
  // "... exec -i -n <ns> <pod> -c <container> -- <command>"
  CommandRecord K8sExec(const ContainerRef& ref, const ShellLine& command, const Call& call);
  // "<client> cp [-n <ns>] <source> <destination> -c <container>"
  CommandRecord K8sCp(std::string_view ns, std::string_view source, std::string_view destination,
                      std::string_view container, const Call& call);
  // mkdir -p <path>, for a directory of the work tree.
  void MakeDirectory(const std::string& path);

  // ---- pin.cpp ---- false: the run ends with status 1
  bool PinCluster();
  // Removes the kubeconfig snapshot; every end of the run comes here. Safe from any thread.
  void DropSnapshot();

  // ---- checks.cpp ---- false: the run ends with status 1
  bool K8sClientSelector();
  bool GetNamespaces();
  // "auth can-i list pods -n <ns>" answers yes: the account may collect there.
  bool MayListPods(const std::string& ns);
  bool Init();

  // ---- traversal.cpp ----
  // The whole collection; returns when every task and what follows them has ended.
  void HandleCluster();
  // A task's Join (task_pool.h) is let go when the task and all it started have ended.
  void HandleNamespace(const std::string& ns, Join done = nullptr);
  // scope: what the namespace's pod listing already learnt of it; absent, the kinds start it.
  void HandleKinds(const std::string& ns, Join done = nullptr, std::shared_ptr<KindScope> scope = nullptr);
  // A kind's listing, and its objects when it lists some; skipped once its scope was
  // refused, unless the scope has read that kind.
  void KindTask(const std::string& ns, const std::string& kind, KindScope& scope);
  void HandleKind(const std::string& ns, const std::string& kind);
  void HandleObjs(const std::string& ns, const std::string& kind, const std::string& name,
                  const std::string& fileBase);
  // Returns once every task posted so far, and what follows them, has ended.
  void WaitForTasks();

  // ---- containers.cpp ----
  void HandlePod(const std::string& ns, const std::string& pod, Join done = nullptr);
  void HandleContainer(const ContainerRef& ref);
  bool RunSnapshotTool(const ContainerRef& ref);

  // ---- sesq.cpp ----
  void DiscoverSesq(const std::string& ns, const std::string& pod, const std::string& fileBase);
  void HandleSesq();

  // ---- watch.cpp ----
  // The thread that, while the run lasts, writes a counter line held back by its
  // interval and the heartbeat when the console is quiet; null when it cannot be
  // started (said on the console). Ending it stops and joins it.
  std::unique_ptr<Ticker> StartWatch();

  // ---- archive.cpp ----
  // False when no archive was made under the final name.
  bool PackageResults();
  void CleanResults();
  void PrintSummary();

  // ---- redaction.cpp ----
  // Under --redact: masks every collected file but the snapshot archives, on
  // every core, drops a file it cannot mask, and writes redaction-report.json at
  // the top. Its lines go to the console only: the run log is among the files.
  void RedactResults();
  // False when a file that could not be redacted could not be removed either:
  // the tree then holds text that must not leave the host.
  bool RedactionAllowsPacking() const;
  // The summary's line about it, when the run redacted.
  std::optional<std::string> RedactionLine() const;

  // ---- status.cpp ----
  // Writes the status record at the top of the work directory; a failure is logged.
  void WriteStatusRecord(RunOutcome outcome, int exitStatus);
  StatusRecord BuildStatusRecord(RunOutcome outcome, int exitStatus) const;
  // "Collected N namespaces, ... - details in diagsnap-status.json"
  std::string CollectedLine() const;
  bool WorkDirExists() const;

  // The namespace list split at commas. An element that is empty once trimmed is
  // skipped (it would name no namespace and make the cluster-scoped files be written
  // twice at once), and a name given twice is kept once, at its first place.
  std::vector<NamespaceElement> NamespaceElements() const;

  // ---- what the run decides and shares ----
  // The archive's file name: the option's, else chosen by packing.
  std::string FileName;
  // The cluster the run is pinned to.
  std::optional<ClusterPin> Pin;
  RunLog Logs;
  std::shared_ptr<CommandRunner> Runner;
  std::shared_ptr<CommandRunner> Finisher;
  CommandJournal Journal;
  ClientCommands Client;  // the chosen client is Client.Name()
  SessionStores Sesq;
  Tally Counts;
  // What RedactResults did; absent without --redact.
  std::optional<redact::RedactionReport> Redaction;
  // Done out of known, for the console's counter lines and the status record.
  RunProgress Progress;
  // Starts the traversal's worker threads; tests may put a starter that fails in its place.
  TaskPool::ThreadStarter WorkerStarter;

 private:
  // The traversal's pool, made at its first use (with Parallel workers).
  TaskPool& Tasks();
  void ReportPin(const std::string& versionOutput);
  // The lines for a client whose version command failed.
  void ReportFailedClientCheck(const CommandRecord& version);
  // The steps of a pod and a container.
  void PodTail(const std::string& ns, const std::string& pod, Join done);
  void HandlePodHistory(const std::string& ns, const std::string& pod, Join done);
  void HandleInitContainer(const ContainerRef& ref, bool restarted);
  void SaveLog(const ContainerRef& ref, LogInstance instance);
  // Under --max-log-size: the log just written keeps its newest lines, and the
  // record of the command that wrote it the bytes dropped.
  void CapLog(const ContainerRef& ref, LogInstance instance, CommandRecord& record);
  // The cut of one file to --max-log-size, said on the console (and the run log
  // when toFile); the bytes dropped, none when nothing was cut.
  std::optional<uint64_t> CutToTheCap(const std::string& path, const std::string& what, bool toFile);
  // After --redact: a mask can be longer than what it hides, so a log that the
  // redaction took over the cap is cut again, its record's dropped bytes added.
  void RecapRedactedLogs(const redact::RedactionReport& report);
  void CollectCoreFiles(const ContainerRef& ref);
  bool SnapshotToolPresent(const ContainerRef& ref);
  void CopySnapshotOut(const ContainerRef& ref);
  void ClusterScope();
  void NameArchive();
  void ReplaceDroppedRunLog(const std::string& reason);

  std::mutex SnapshotMutex;
  SnapshotFile Snapshot;  // guarded by SnapshotMutex
  std::mutex TasksMutex;
  std::unique_ptr<TaskPool> Pool;  // made by Tasks(), guarded by TasksMutex
};

}  // namespace diagsnap
