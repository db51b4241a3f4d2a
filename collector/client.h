#pragma once
// Running the collector's commands: the client's own (composed here from the
// chosen client, pinned to the run's cluster, entered in the journal) and the
// local helpers (mkdir, a description search, tar). Every command gets its result
// line in the run log, and its time limit from LimitSeconds, the one place that
// decides how long a command may run.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/command_journal.h"
#include "collector/command_runner.h"
#include "collector/run_log.h"
#include "collector/running_commands.h"
#include "collector/settings.h"
#include "collector/shell_line.h"

namespace diagsnap {

enum class TimeLimit {
  Command,       // the run's command time limit
  SnapshotTool,  // the in-container tool: its own per-container limit and two minutes more
  None,          // packing and removing the work tree take as long as they take
};

// Seconds a command of that kind may run under these settings; 0: no limit.
int64_t LimitSeconds(TimeLimit limit, const Settings& settings);

// How a command's ending is read for the record.
enum class Reading {
  Plain,        // exit status 0 is ok, anything else failed
  CoreListing,  // the core-file listing: its grep ending with 1 means no core files
  ToolProbe,    // ls -l of the snapshot tool: ls ending with 2 means the container has none
  // A listing the collector goes on from (names, kinds, the kubeconfig snapshot):
  // read whole up to kWholeOutputCap, and a failure beyond it, never cut silently.
  Listing,
  // A listing piped into a local program: the shell's status is the last stage's,
  // so a client that wrote an error and nothing else failed whatever it says.
  PipedListing,
};

// Most bytes a listing may be: far beyond any real cluster's names, yet bounded.
// Memory grows only with what the listing holds.
inline constexpr size_t kWholeOutputCap = size_t{256} << 20;

// What a command collects for, and how it is run and reported.
struct Call {
  std::string task;  // TaskName of what it collects for
  TimeLimit limit = TimeLimit::Command;
  Reading reading = Reading::Plain;
  bool toFile = true;  // its result line goes to the run log, not only the console
  // Work on what the command wrote, done once it has ended and before its record
  // is journalled and its result line logged, so that both see what it changed.
  std::function<void(CommandRecord&)> landed = {};
  // What it does, for the line that names running commands ("snapshot",
  // "logs"); empty: named after its verb (activity.h).
  std::string activity = {};

  // This call, doing what.
  Call Doing(std::string what) const {
    Call call = *this;
    call.activity = std::move(what);
    return call;
  }
};

// "cluster" without a namespace, else the namespace, pod and container that are
// given, joined with '/'.
std::string TaskName(std::string_view ns, std::string_view pod = {}, std::string_view container = {});

// A call for that task, all else as usual for a client command.
Call ForTask(std::string_view ns, std::string_view pod = {}, std::string_view container = {});

// Whether the shell could not start the client at all: no such program (the
// shell's 127), not executable (126), or the shell itself did not start.
bool ClientMissing(const CommandRecord& record);

// Why a command failed, in the client's own words when it said why ("Error from
// server (Forbidden): ..."), else the runner's reason ("exit status 1").
std::string WhyFailed(const CommandRecord& record);

class ClientCommands {
 public:
  ClientCommands(const Settings& settings, CommandRunner& runner, const RunLog& log, CommandJournal& journal)
      : settings_(settings), runner_(runner), log_(log), journal_(journal) {}

  // The client that starts every client line; settled by the client check
  // before any task starts, fixed afterwards.
  void Choose(std::string client) { client_ = std::move(client); }
  const std::string& Name() const { return client_; }
  // The environment that pins every later client command to the run's cluster.
  void Pin(std::vector<std::string> environment) { environment_ = std::move(environment); }

  // A new line that starts with the client.
  ShellLine Line() const;
  // A client command: run with the pinned environment, its result line logged,
  // entered in the journal when a process was started. One the runner refused
  // because the run is stopping comes back skipped, as from Skip. A listing too
  // large to be held whole gets an ERROR line and fails.
  CommandRecord Run(const ShellLine& line, const Call& call);
  // A client command that is not run: entered in the journal as skipped, with
  // no result line, so a run that stops early still lists all it left out.
  CommandRecord Skip(const ShellLine& line, const Call& call);
  // A local command on the given runner: result line logged, not journalled.
  CommandRecord RunLocal(CommandRunner& runner, const ShellLine& line, const Call& call);
  // A client command that is set-up, not collection (the kubeconfig snapshot): it
  // prints credentials, so it is neither logged nor journalled.
  CommandRecord RunQuiet(const ShellLine& line, const Call& call, std::vector<std::string> environment);
  // The commands running now (client and local ones), and longer steps of the
  // collector's own (the redaction), for the heartbeat.
  const RunningCommands& Running() const { return running_; }
  RunningCommands& Running() { return running_; }

 private:
  RunOptions OptionsFor(const Call& call, std::vector<std::string> environment) const;
  // The runner's Run, listed as running from the start of its process until it returns.
  CommandRecord RunListed(CommandRunner& runner, const ShellLine& line, const Call& call, RunOptions options);
  void LogResult(const CommandRecord& record, bool toFile) const;

  const Settings& settings_;
  CommandRunner& runner_;
  const RunLog& log_;
  CommandJournal& journal_;
  std::string client_;
  std::vector<std::string> environment_;
  RunningCommands running_;
};

}  // namespace diagsnap
