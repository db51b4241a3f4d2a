#include "wrapper/redaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "common/collected_tree.h"
#include "common/errors.h"
#include "common/io.h"
#include "common/run_status.h"
#include "common/try.h"
#include "wrapper/fs_helpers.h"
#include "wrapper/logger.h"

namespace diagsnap::wrapper {
namespace {

using nlohmann::ordered_json;

// A report lists every file of a collection; far beyond any real one it is not the collector's.
constexpr off_t kLargestReport = 64 << 20;

constexpr std::string_view kByCollector = "the collector";

unsigned redactionThreads() { return std::max(1U, std::thread::hardware_concurrency()); }

std::string reportPathIn(const std::string& directory) { return directory + "/" + tree::kRedactionReport; }

// The collector's report as JSON, or null when it is no JSON object of a sensible size.
ordered_json readCollectorReport(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestReport) return nullptr;
  const auto text = ReadWholeFile(path);
  if (!text) return nullptr;
  ordered_json parsed = ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
  return parsed;
}

Outcome<> writeReportFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ENOSPC || errno == EDQUOT) return noSpaceWhileWriting(path);
    return failWith(fmt::format("Not able to create the redaction report: {}, err: open {}: {}", path, path,
                                SystemErrorText(errno)));
  }
  if (auto written = WriteAndClose(fd, text); !written) {
    return failWith(fmt::format("Not able to create the redaction report: {}, err: write {}: {}", path, path,
                                written.error()));
  }
  return {};
}

// A line in the run log's place says why the collector's is missing, so that the
// package's log points the reader to the report.
void replaceDroppedRunLog(const std::string& basePath, const std::string& reason) {
  const std::string path = basePath + "/" + tree::kRunLog;
  const std::string line = fmt::format("The run log could not be redacted and was left out of the package: {}; see {}\n",
                                       reason, tree::kRedactionReport);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) (void)WriteAndClose(fd, line);  // if even this fails, the render skips the run log with a line
}

// Masks one JSON text member in place; adds what it masked to counts.
void maskMember(const redact::Redactor& redactor, ordered_json& object, const char* key, redact::RuleCounts& counts) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return;
  redact::RedactedText masked = redactor.Redact(it->get_ref<const std::string&>());
  if (masked.counts.empty()) return;
  for (const auto& [rule, count] : masked.counts) counts[rule] += count;
  *it = std::move(masked.text);
}

// The collector's record keeps its form: only its commands' lines and
// complaints, which come from the cluster, are masked, and the file is
// rewritten only when one of them changed. A record that is no JSON of a
// sensible size is redacted as text.
std::expected<redact::RuleCounts, std::string> redactStatusRecord(const redact::Redactor& redactor,
                                                                  const std::string& path, off_t size) {
  ordered_json record;
  if (size <= kLargestReport) {
    auto text = ReadWholeFile(path);
    if (!text) return std::unexpected("reading the file: " + text.error());
    record = ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  }
  if (!record.is_object()) {
    auto redacted = TRY(redact::RedactFile(redactor, path));
    return redacted.counts;
  }
  redact::RuleCounts counts;
  const auto commands = record.find(status_key::kCommands);
  if (commands != record.end() && commands->is_array()) {
    for (ordered_json& command : *commands) {
      if (!command.is_object()) continue;
      maskMember(redactor, command, status_key::kLine, counts);
      maskMember(redactor, command, status_key::kStderr, counts);
    }
  }
  if (counts.empty()) return counts;
  // A new file in the record's place: the package may hold a link to the old one.
  if (::unlink(path.c_str()) != 0) return std::unexpected("replacing the file: " + SystemErrorText(errno));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("writing the redacted copy: " + SystemErrorText(errno));
  auto written = WriteAndClose(fd, record.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n");
  if (!written) return std::unexpected("writing the redacted copy: " + written.error());
  return counts;
}

// The collector's record, redacted beside the tree: listed in the report like any file.
void redactRecordInto(const redact::Redactor& redactor, const std::string& basePath,
                      redact::RedactionReport& report) {
  const std::string path = basePath + "/" + kStatusFileName;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The tree's pass left it alone for this one: it is redacted, not skipped.
  std::erase(report.skipped, kStatusFileName);
  auto counts = redactStatusRecord(redactor, path, st.st_size);
  if (counts) {
    report.files.push_back({kStatusFileName, std::move(*counts)});
    return;
  }
  const bool removed = ::unlink(path.c_str()) == 0 || errno == ENOENT;
  report.failed.push_back({kStatusFileName, counts.error(), removed});
}

// A count from the collector's report "totals", or nothing when it has none.
std::optional<uint64_t> totalOf(const ordered_json& report, const char* key) {
  if (!report.is_object()) return std::nullopt;
  const auto totals = report.find("totals");
  if (totals == report.end() || !totals->is_object()) return std::nullopt;
  const auto value = totals->find(key);
  if (value == totals->end() || !value->is_number_unsigned()) return std::nullopt;
  return value->get<uint64_t>();
}

}  // namespace

// The collector's record is redacted apart (redactRecordInto), keeping its form.
bool keptUnredacted(std::string_view relativePath) {
  return relativePath == kStatusFileName || relativePath == tree::kRedactionReport ||
         tree::IsSnapshotArchive(relativePath);
}

Outcome<> redactUnpacked(const std::string& basePath, PackageRedaction& redaction, WrapReport& report) {
  const std::string collectorReport = reportPathIn(basePath);
  struct stat st {};
  redaction.collectorReport = ::lstat(collectorReport.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (redaction.collectorReport) redaction.collectorJson = readCollectorReport(collectorReport);
  report.redactedByCollector = redaction.collectorReport;
  if (redaction.redactor && redaction.collectorRedacts) {
    if (redaction.collectorReport) {
      redaction.redactor = nullptr;  // the collector redacted its tree
      return {};
    }
    logLine("The collected archive holds no redaction report, so the collector did not redact it (does the script "
            "pass --redact on?): it is redacted while it is packaged");
  }
  if (!redaction.redactor) return {};
  report.redactedByWrapper = true;

  logLine("Redacting the collected files");
  redaction.report = redact::RedactTree(*redaction.redactor, basePath, keptUnredacted, redactionThreads());
  redactRecordInto(*redaction.redactor, basePath, *redaction.report);
  for (const redact::FileFailure& failure : redaction.report->failed) {
    if (!failure.removed) {
      return failWith(fmt::format("File {} could not be redacted, nor removed: {}; nothing is packaged",
                                  failure.path, failure.reason));
    }
    recordSkipped(report, SkippedKind::RedactedFile, failure.path, failure.reason,
                  fmt::format("File {} could not be redacted and was left out of the package: {}", failure.path,
                              failure.reason));
    if (failure.path == tree::kRunLog) replaceDroppedRunLog(basePath, failure.reason);
  }
  return {};
}

Outcome<> addRedactionReport(const std::string& basePath, const std::string& packageRoot,
                             const PackageRedaction& redaction) {
  const std::string destination = reportPathIn(packageRoot);
  if (!redaction.report) {
    if (!redaction.collectorReport) return {};
    return PlaceFile(reportPathIn(basePath), destination);
  }
  std::string text = redact::RedactionReportJson(*redaction.report);
  if (redaction.collectorReport) {
    // The collector's masks are not in this run's counts: the package keeps them beside.
    ordered_json combined = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (combined.is_object()) {
      combined["collector_report"] = redaction.collectorJson;
      text = combined.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    }
  }
  return writeReportFile(destination, text);
}

std::vector<std::string> redactionSummaryLines(const PackageRedaction& redaction, const WrapReport& report) {
  std::vector<std::string> lines;
  const auto collectorValues = totalOf(redaction.collectorJson, "total");
  const auto collectorFiles = totalOf(redaction.collectorJson, "files_changed");
  if (collectorValues && collectorFiles) {
    lines.push_back(redact::RedactionSummaryLine(*collectorValues, *collectorFiles, kByCollector));
  }
  if (redaction.report) {
    lines.push_back(redact::RedactionSummaryLine(redaction.report->Total(), redact::FilesChanged(*redaction.report)));
    if (const size_t dropped = skippedCount(report, SkippedKind::RedactedFile); dropped > 0) {
      lines.push_back(fmt::format("{} {} could not be redacted and {} left out of the package", dropped,
                                  dropped == 1 ? "file" : "files", dropped == 1 ? "was" : "were"));
    }
  }
  return lines;
}

}  // namespace diagsnap::wrapper
