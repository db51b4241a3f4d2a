#pragma once
// What a collector run tells the wrapper besides the collected tree itself: the
// archive's name under --packaged-execution, the exit statuses, and the status
// record's file name, keys and words. The collector writes them and the wrapper
// reads them, so both spell them from here.

#include <string_view>

namespace diagsnap {

// The collected archive's name when the wrapper runs the collector.
inline constexpr const char* kPackagedArchiveName = "diagsnap-packaging.tar.gz";

// The collector's exit statuses.
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitRefused = 1;        // an option or a check refused to go on
inline constexpr int kExitUsage = 2;          // unparsable command line, or an unwritable run log
inline constexpr int kExitPackingFailed = 3;  // the work directory is kept
inline constexpr int kExitRunTimedOut = 4;    // the run time limit stopped the collection; what it had is packed
// A run ended by a signal exits with 128 + the signal (130 for SIGINT, 143 for SIGTERM,
// 129 for SIGHUP, 131 for SIGQUIT).
inline constexpr int kExitSignalBase = 128;

// The status record at the top of the collected tree.
inline constexpr const char* kStatusFileName = "diagsnap-status.json";

// The record's keys that the wrapper reads.
namespace status_key {
inline constexpr const char* kOutcome = "outcome";
inline constexpr const char* kCounts = "counts";
inline constexpr const char* kCommands = "commands";
// A command entry's: its shell line, how it ended, its complaint, and the file
// its output went to (relative to the top of the collected tree; absent when
// it wrote none).
inline constexpr const char* kLine = "line";
inline constexpr const char* kResult = "result";
inline constexpr const char* kStderr = "stderr";
inline constexpr const char* kFile = "file";
inline constexpr const char* kNamespaces = "namespaces";
inline constexpr const char* kPods = "pods";
inline constexpr const char* kContainers = "containers";
inline constexpr const char* kSnapshots = "snapshots";
}  // namespace status_key

// How one client command ended, as the record names it. Skipped: never run,
// because the run was stopping or the account had been refused that scope.
enum class CommandResultKind { Ok, Failed, TimedOut, Cancelled, NothingFound, Skipped };

// "ok", "failed", "timed-out", "cancelled", "nothing-found", "skipped".
std::string_view ResultName(CommandResultKind kind);

inline constexpr CommandResultKind kAllResults[] = {
    CommandResultKind::Ok,        CommandResultKind::Failed,       CommandResultKind::TimedOut,
    CommandResultKind::Cancelled, CommandResultKind::NothingFound, CommandResultKind::Skipped};

// How the run ended. Partial: it ended normally, but some command failed, timed
// out or was skipped.
enum class RunOutcome { Complete, Partial, RunTimeout, Interrupted, PackingFailed };

// "complete", "partial", "run-timeout", "interrupted", "packing-failed".
std::string_view OutcomeName(RunOutcome outcome);

// The wrapper's outcome in place of the collector's when the collected archive
// could not be unpacked to its end (cut short or damaged): the package then
// lacks whatever came after the damage, whatever the collector said.
inline constexpr const char* kDamagedOutcome = "damaged";

}  // namespace diagsnap
