// diagsnap-collector: settle the options, check the client, the namespaces and
// the work directory, collect, pack, and summarise.
//
// Exit status: 0 after a complete or partial run, the help or the version; 1 when an option or a check
// refuses to go on; 2 for a command line that cannot be parsed or holds a log
// bound no run can use (and, from the logger, for a run log that cannot be
// written); 3 when packing failed (the work directory is kept); 4 when the run
// time limit stopped the collection; 130, 143, 129 or 131 after SIGINT, SIGTERM,
// SIGHUP or SIGQUIT (what was collected is packed unless a second signal aborted).

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "collector/command_digest.h"
#include "collector/operator.h"
#include "collector/options.h"
#include "collector/run_outcome.h"
#include "collector/stop_watch.h"
#include "common/io.h"
#include "common/process.h"
#include "common/spawn_guard.h"
#include "common/version.h"

namespace {

using diagsnap::kExitCompleted;
using diagsnap::kExitRefused;
using diagsnap::kExitUsage;

// How the run ended (run_outcome.h).
diagsnap::RunOutcome OutcomeOf(const diagsnap::ContainerMonitorOperator& op, const diagsnap::StopWatch& stop,
                               bool packed) {
  const bool dropped = op.Redaction && op.Redaction->Partial();
  return diagsnap::OutcomeOf({stop.FirstSignal() != 0, packed, stop.TimedOut(), dropped}, op.Journal.Records());
}

int ExitStatusOf(diagsnap::RunOutcome outcome, const diagsnap::StopWatch& stop) {
  switch (outcome) {
    case diagsnap::RunOutcome::Interrupted: return stop.ExitStatus();
    case diagsnap::RunOutcome::PackingFailed: return diagsnap::kExitPackingFailed;
    case diagsnap::RunOutcome::RunTimeout: return diagsnap::kExitRunTimedOut;
    case diagsnap::RunOutcome::Complete:
    case diagsnap::RunOutcome::Partial: break;
  }
  return kExitCompleted;
}

// Collects, then packs what exists however the collection ended.
int CollectAndPack(diagsnap::ContainerMonitorOperator& op, const diagsnap::StopWatch& stop) {
  op.PrintVar();
  op.HandleCluster();
  op.DropSnapshot();  // no client command runs after the collection
  if (stop.Stopped()) op.Log("ERROR", stop.Reason(), true);
  for (const std::string& line : diagsnap::CommandDigest(op.Journal.Records())) op.Log("INFO", line, true);
  // The last line to the run log is written: from here on the tree holds what leaves the host.
  op.RedactResults();
  // Written before packing so that it travels in the archive, with the outcome as
  // far as it is known now.
  const diagsnap::RunOutcome expected = OutcomeOf(op, stop, true);
  op.WriteStatusRecord(expected, ExitStatusOf(expected, stop));
  // After a second signal nothing is packed; the work directory stays as it is.
  const bool packed = !stop.Aborted() && op.RedactionAllowsPacking() && op.PackageResults();
  if (packed) op.CleanResults();
  const diagsnap::RunOutcome outcome = OutcomeOf(op, stop, packed);
  // A work directory that stays tells how the run really ended.
  if (outcome != expected && op.WorkDirExists()) op.WriteStatusRecord(outcome, ExitStatusOf(outcome, stop));
  op.PrintSummary();
  return ExitStatusOf(outcome, stop);
}

int RunCollector(const std::string& program, const std::vector<std::string>& args) {
  using namespace diagsnap;
  PrepareProcessSignals();
  const auto parsed = ParseFlags(args, CollectorFlags());
  if (!parsed) {
    diagsnap::WriteAll(2, RefusalText(parsed.error(), program, CollectorFlags()));
    return parsed.error().exitStatus;  // 2
  }
  const Settled settled = SettleOptions(*parsed);
  ContainerMonitorOperator op(settled.settings);
  switch (settled.outcome) {
    case SettleOutcome::Refused:
      // Told as the parser's refusals are: the same stream, the same usage listing, the same status.
      WriteAll(2, RefusalText(ParseRefusal{settled.refusal, kExitUsage}, program, CollectorFlags()));
      return kExitUsage;
    case SettleOutcome::Incompatible:
      op.Log("ERROR", kIncompatibleOptions, false);
      return kExitRefused;
    case SettleOutcome::Help:
      op.PrintHelp();
      return kExitCompleted;
    case SettleOutcome::Version:
      std::fputs((VersionLine("diagsnap-collector") + "\n").c_str(), stdout);
      return kExitCompleted;
    case SettleOutcome::Run:
      break;
  }

  // Client commands and tar end with the collector however it ends, even by SIGKILL.
  if (const auto guard = SpawnGuardBesideThisProgram()) {
    UseSpawnGuard(*guard);
  } else {
    op.Log("INFO", fmt::format("{} is not beside the collector: a client command may outlive a killed run",
                               kSpawnGuardName), false);
  }
  StopWatch stop(op.settings.RunTimeout, StopWatch::Hooks{
                                    [&op] {
                                      op.Progress.Stop();
                                      op.Runner->Cancel();
                                    },
                                    [&op] {
                                      op.Runner->Cancel();
                                      op.Finisher->Cancel();
                                    },
                                    [&op](const std::string& line) { op.Log("INFO", line, false); },
                                });
  // A quiet console says what it waits for, from the first command to the end of packing.
  const std::unique_ptr<Ticker> watch = op.StartWatch();
  // The snapshot is taken before the client check, the first command that
  // reaches the cluster; the record removes it on every way out from here.
  if (!op.PinCluster() || !op.K8sClientSelector() || !op.GetNamespaces() || !op.Init()) {
    // A check cut short by a stop is no refusal of the run.
    return stop.Stopped() ? stop.ExitStatus() : kExitRefused;
  }
  return CollectAndPack(op, stop);
}

}  // namespace

int main(int argc, char** argv) {
  diagsnap::KeepStandardStreamsOpen();
  const std::string program = argc > 0 ? argv[0] : "diagsnap-collector";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return RunCollector(program, args);
}
