#pragma once
// What one Wrap run left out of the package, and why. A partial collection (a
// run stopped by its time limit or an interrupt, a command ended by its own
// limit, a damaged archive) still makes a package; this record is how the
// person who reads the package learns what it lacks: each part is logged when
// it is skipped, counted in the summary and listed in the package's
// diagsnap/wrapper-status.json.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wrapper/failure.h"

namespace diagsnap::wrapper {

// The wrapper's own record in the package, beside the collector's.
inline constexpr const char* kWrapperStatusFileName = "wrapper-status.json";

// RedactedFile: a file that packageOnly --redact could not redact, left out.
// RunLog: the collector's run log, lost with the end of a cut archive or unreadable.
enum class SkippedKind { ContainerLog, PodYaml, PodDescription, Snapshot, ArchiveEntry, RedactedFile, RunLog };

// "container-log", "pod-yaml", "pod-description", "snapshot", "archive-entry", "unredactable-file", "run-log".
std::string_view SkippedKindName(SkippedKind kind);

struct SkippedPart {
  SkippedKind kind;
  std::string part;    // "<ns>/<pod>/<container>", "<ns>/<pod>", an archive member's name or "diagsnap.log"
  std::string reason;  // why, in a few words or the reader's own message
};

// A sub-package whose name is too long for a file name is filed under a shorter one.
struct ShortenedName {
  std::string name;       // <ns>__<pod>__<container>, as the root manifest names it
  std::string shortened;  // its directory and log names in the package
};

struct WrapReport {
  std::string damage;  // why the collected archive stopped unpacking early; empty when whole
  std::vector<SkippedPart> skipped;
  std::vector<ShortenedName> shortened;
  bool redactedByCollector = false;  // the collected tree holds the collector's redaction report
  bool redactedByWrapper = false;    // this run redacted the unpacked tree
};

// Writes line to the log and records the part: the two always go together.
void recordSkipped(WrapReport& report, SkippedKind kind, std::string part, std::string reason, std::string_view line);

size_t skippedCount(const WrapReport& report, SkippedKind kind);

// The run's outcome as the wrapper reports it: "damaged" when the collected
// archive was damaged, else the collector's own (none when it is unknown), but
// "partial" for a complete collection of which redaction left a file out.
std::optional<std::string> wrapOutcome(const WrapReport& report, const std::optional<std::string>& collectorOutcome);

// The text of diagsnap/wrapper-status.json.
std::string wrapperStatusJson(const WrapReport& report, const std::optional<std::string>& collectorOutcome);

// Writes it at path; a full disk gives the usual no-space failure.
Outcome<> writeWrapperStatus(const std::string& path, const WrapReport& report,
                             const std::optional<std::string>& collectorOutcome);

}  // namespace diagsnap::wrapper
