// Building the run record, its log entries, the namespace list and the command
// composers every collection step uses.

#include "collector/operator.h"

#include <algorithm>

#include <fmt/format.h>

#include "collector/shell_runner.h"
#include "common/text.h"

namespace diagsnap {
namespace {

// More worker threads than this would only wait for command slots.
constexpr int64_t kMostWorkers = 256;

std::string RunStamp(TimePoint t) {
  const CivilTime c = ToUtc(t);
  return fmt::format("{}-{:02d}-{:02d}-{:02d}-{:02d}-{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// The status record's entry for workers that could not be started.
CommandRecord WorkerStartFailure(const std::string& reason) {
  CommandRecord record;
  record.line = "start worker thread";
  record.task = TaskName("");
  record.started = Now();
  record.result = CommandResultKind::Failed;
  record.spawn_error = reason;
  return record;
}

}  // namespace

ContainerMonitorOperator::ContainerMonitorOperator(const Settings& s, Runners runners, int console)
    : settings(s),
      CurrentTime(Now()),
      FILE_DATE(RunStamp(CurrentTime)),
      DIR_TMP("diagsnap_tmp_" + FILE_DATE),
      Tree(settings.DstDir + "/" + DIR_TMP),
      FileName(settings.FileNameOption),
      Logs(console, Tree.RunLog(), settings.DebugLog),
      Runner(runners.collection ? std::move(runners.collection) : std::make_shared<ShellRunner>(settings.Parallel)),
      Finisher(runners.finishing ? std::move(runners.finishing) : std::make_shared<ShellRunner>(1)),
      Client(settings, *Runner, Logs, Journal),
      Progress(SteadyNow, [this](const std::string& line) { Log("INFO", line, false); }) {
  Client.Choose(settings.ClientOption);
  // The process ends where the run log fails: no other end of the run will
  // remove the snapshot or the running commands.
  Logs.OnFatal([this] {
    DropSnapshot();
    KillRunningCommandGroups();
  });
}

ContainerMonitorOperator::~ContainerMonitorOperator() {
  // Every task ends before the state it uses.
  Pool.reset();
}

void ContainerMonitorOperator::Log(std::string_view level, std::string_view message, bool toFile) {
  Logs.Write(level, message, toFile);
}

CommandRecord ContainerMonitorOperator::LocalExec(const ShellLine& line, bool toFile, Call call) {
  call.toFile = toFile;
  return Client.RunLocal(*Runner, line, call);
}

CommandRecord ContainerMonitorOperator::K8sExecRun(const ShellLine& verb, std::string_view ns, std::string_view name,
                                                   const ShellLine& extra, const Call& call) {
  ShellLine line = Client.Line();
  line.Append(verb);
  if (!ns.empty()) line.Word("-n").Value(ns);
  if (!name.empty()) line.Value(name);
  line.Append(extra);
  return Client.Run(line, call);
}

CommandRecord ContainerMonitorOperator::K8sExec(const ContainerRef& ref, const ShellLine& command, const Call& call) {
  ShellLine extra;
  extra.Word("-c").Value(ref.container).Word("--").Append(command);
  return K8sExecRun(ShellLine().Word("exec -i"), ref.ns, ref.pod, extra, call);
}

CommandRecord ContainerMonitorOperator::K8sCp(std::string_view ns, std::string_view source,
                                              std::string_view destination, std::string_view container,
                                              const Call& call) {
  ShellLine line = Client.Line();
  line.Word("cp");
  if (!ns.empty()) line.Word("-n").Value(ns);
  line.Value(source).Value(destination).Word("-c").Value(container);
  return Client.Run(line, call);
}

void ContainerMonitorOperator::MakeDirectory(const std::string& path) {
  LocalExec(ShellLine().Word("mkdir -p").Value(path), false);
}

std::vector<NamespaceElement> ContainerMonitorOperator::NamespaceElements() const {
  std::vector<NamespaceElement> elements;
  for (auto& written : SplitKeepEmpty(settings.Namespaces, ',')) {
    std::string name(TrimSpace(written));
    if (name.empty()) continue;
    const bool seen = std::any_of(elements.begin(), elements.end(),
                                  [&](const NamespaceElement& e) { return e.name == name; });
    if (!seen) elements.push_back({written, name});
  }
  return elements;
}

TaskPool& ContainerMonitorOperator::Tasks() {
  std::lock_guard<std::mutex> lock(TasksMutex);
  if (!Pool) {
    const auto workers = static_cast<size_t>(std::clamp<int64_t>(settings.Parallel, 1, kMostWorkers));
    Pool = std::make_unique<TaskPool>(workers, [this](size_t started, size_t wanted, const std::string& reason) {
      // Nothing is lost (the pool runs every task on what it has), but the run is
      // slower than asked: say so where people look.
      Log("ERROR",
          fmt::format("Only {} of {} worker threads could be started: {}; the collection goes on with {}", started,
                      wanted, reason, started == 0 ? "the main thread" : "those"),
          false);
      Journal.Add(WorkerStartFailure(reason));
    }, WorkerStarter);
  }
  return *Pool;
}

void ContainerMonitorOperator::WaitForTasks() { Tasks().Drain(); }

}  // namespace diagsnap
