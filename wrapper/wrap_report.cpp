/*
 * Collects what a packaging run had to leave out and turns it into the wrapper's JSON status file.
 * While the run proceeds, recordSkipped appends to the shared WrapReport; writeWrapperStatus later
 * serializes it through wrapperStatusJson, which takes the overall outcome from wrapOutcome. The
 * file is a snapshot, so anything added to the report after the write does not reach it.
 */
#include "wrapper/wrap_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "common/io.h"
#include "common/run_status.h"
#include "common/version.h"
#include "wrapper/cli.h"
#include "wrapper/logger.h"

namespace diagsnap::wrapper {
namespace {

using nlohmann::ordered_json;

// A missing value becomes JSON null, while a present but empty string stays "", so readers can
// tell the two apart.
ordered_json textOrNull(const std::optional<std::string>& text) { return text ? ordered_json(*text) : ordered_json(); }

}  // namespace

std::string_view SkippedKindName(SkippedKind kind) {
  switch (kind) {
    case SkippedKind::ContainerLog: return "container-log";
    case SkippedKind::PodYaml: return "pod-yaml";
    case SkippedKind::PodDescription: return "pod-description";
    case SkippedKind::Snapshot: return "snapshot";
    case SkippedKind::ArchiveEntry: return "archive-entry";
    case SkippedKind::RedactedFile: return "unredactable-file";
    case SkippedKind::RunLog: return "run-log";
  }
  // Reached only when kind holds a value outside the cases above; it keeps the function from
  // ending without a result.
  return "archive-entry";
}

void recordSkipped(WrapReport& report, SkippedKind kind, std::string part, std::string reason, std::string_view line) {
  logLine(line);
  report.skipped.push_back(SkippedPart{kind, std::move(part), std::move(reason)});
}

size_t skippedCount(const WrapReport& report, SkippedKind kind) {
  return static_cast<size_t>(
      std::count_if(report.skipped.begin(), report.skipped.end(), [kind](const SkippedPart& p) { return p.kind == kind; }));
}

// The first match wins. Damage overrides whatever the collector said. Otherwise a file skipped as
// RedactedFile lowers Complete to Partial, but never raises or replaces another outcome: with one
// such file, a missing collector outcome compares unequal to Complete and is returned still
// missing.
std::optional<std::string> wrapOutcome(const WrapReport& report, const std::optional<std::string>& collectorOutcome) {
  if (!report.damage.empty()) return std::string(kDamagedOutcome);
  if (skippedCount(report, SkippedKind::RedactedFile) > 0 && collectorOutcome == OutcomeName(RunOutcome::Complete)) {
    return std::string(OutcomeName(RunOutcome::Partial));
  }
  return collectorOutcome;
}

std::string wrapperStatusJson(const WrapReport& report, const std::optional<std::string>& collectorOutcome) {
  ordered_json out;
  out["tool"] = {{"name", kProgramName}, {"version", VersionText()}};
  out["outcome"] = textOrNull(wrapOutcome(report, collectorOutcome));
  out["collector_outcome"] = textOrNull(collectorOutcome);
  out["damage"] = report.damage.empty() ? ordered_json() : ordered_json(report.damage);
  // Counts are taken from the skipped list at this moment, not kept separately, so the two cannot
  // disagree. Pod YAMLs and descriptions share one number: two of the first and one of the second
  // give pod_files 3.
  out["counts"] = {
      {"container_logs", skippedCount(report, SkippedKind::ContainerLog)},
      {"pod_files", skippedCount(report, SkippedKind::PodYaml) + skippedCount(report, SkippedKind::PodDescription)},
      {"snapshots", skippedCount(report, SkippedKind::Snapshot)},
      {"archive_entries", skippedCount(report, SkippedKind::ArchiveEntry)},
      {"run_logs", skippedCount(report, SkippedKind::RunLog)},
      {"shortened_names", report.shortened.size()},
  };
  // Made an array explicitly, because a default-constructed value would be written as null instead
  // of [] when nothing was skipped.
  ordered_json skipped = ordered_json::array();
  for (const SkippedPart& p : report.skipped) {
    skipped.push_back({{"kind", SkippedKindName(p.kind)}, {"part", p.part}, {"reason", p.reason}});
  }
  out["skipped"] = std::move(skipped);
  ordered_json shortened = ordered_json::array();
  for (const ShortenedName& n : report.shortened) shortened.push_back({{"name", n.name}, {"shortened", n.shortened}});
  out["shortened_names"] = std::move(shortened);
  out["redacted"] = {{"by_collector", report.redactedByCollector}, {"by_wrapper", report.redactedByWrapper}};
  // Names come from the collected tree and need not be UTF-8: they are replaced rather than refused.
  return out.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

Outcome<> writeWrapperStatus(const std::string& path, const WrapReport& report,
                             const std::optional<std::string>& collectorOutcome) {
  // The parent directory must exist already, since open creates only the file. O_TRUNC empties an
  // earlier file so that no old tail remains after shorter JSON, and O_NOFOLLOW makes the open
  // fail if path itself is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ENOSPC || errno == EDQUOT) return noSpaceWhileWriting(path);
    return failWith(fmt::format("Not able to create the wrapper status file: {}, err: open {}: {}", path, path,
                                SystemErrorText(errno)));
  }
  if (auto written = WriteAndClose(fd, wrapperStatusJson(report, collectorOutcome)); !written) {
    return failWith(fmt::format("Not able to create the wrapper status file: {}, err: write {}: {}", path, path,
                                written.error()));
  }
  return {};
}

}  // namespace diagsnap::wrapper
