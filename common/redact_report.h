#pragma once
// The redaction report (tree::kRedactionReport, "redaction-report.json"): what
// was masked, per file and rule, and what could not be redacted. It never holds
// a matched value, nor the extra rules' expressions (a rule may spell a secret).
//
// JSON layout:
//   {
//     "rules":   ["secret_env_value", ..., "custom:3"],        every rule in force
//     "files":   [{"path": "ns1/web-0/web-0.yaml",              relative to the tree's root
//                  "masks": {"secret_env_value": 2}, "total": 2}],   every file redacted, by path
//     "failed":  [{"path": "...", "reason": "writing the redacted copy: no space left on device",
//                  "removed": true}],                           dropped from the tree (removed: false
//                                                               when even that failed)
//     "skipped": ["ns1/web-0/app/diagsnap.tar.gz"],             left as they are on purpose
//     "totals":  {"files": 12, "files_changed": 3, "masks": {"secret_env_value": 2}, "total": 2},
//     "not_redacted": "Snapshot archives (diagsnap.tar.gz) ..."  what this tool does not redact
//   }

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "common/redact_engine.h"

namespace diagsnap::redact {

// Said in every report: the in-container tool's archives are its own business.
inline constexpr const char* kSnapshotArchivesNote =
    "Snapshot archives made by the in-container tool (diagsnap.tar.gz) are not redacted by this tool; "
    "removing private keys from them is that tool's job.";

struct FileMasks {
  std::string path;  // relative to the tree's root
  RuleCounts counts;
};

struct FileFailure {
  std::string path;
  std::string reason;
  bool removed = false;  // the file was dropped from the tree
};

struct RedactionReport {
  std::vector<std::string> rules;
  std::vector<FileMasks> files;
  std::vector<FileFailure> failed;
  std::vector<std::string> skipped;

  RuleCounts Totals() const;
  uint64_t Total() const;
  // Whether some file could not be redacted (the run's outcome is then partial).
  bool Partial() const { return !failed.empty(); }
};

// The report as JSON text (two-space indentation, a final newline), files and
// lists in path order.
std::string RedactionReportJson(const RedactionReport& report);

// Writes the report as <directory>/redaction-report.json (mode 0666 less the
// creation mask). The error names the file and the system's reason.
std::expected<void, std::string> WriteRedactionReport(const std::string& directory, const RedactionReport& report);

}  // namespace diagsnap::redact
