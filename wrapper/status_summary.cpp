#include "wrapper/status_summary.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/run_status.h"
#include "common/io.h"

namespace diagsnap::wrapper {
namespace {

using nlohmann::json;

// A record holds one entry per command; far beyond any real run's size it is
// not the collector's.
constexpr off_t kLargestRecord = 64 << 20;

// A count as the record gives it; anything else (absent, negative, text) shows as "?".
std::string countOf(const json& object, std::string_view key) {
  if (!object.is_object()) return "?";
  const auto it = object.find(std::string(key));
  // The parser stores a non-negative integer as unsigned, so 12 is shown as it is, while -1, 12.0
  // and "12" give "?".
  if (it == object.end() || !it->is_number_unsigned()) return "?";
  return std::to_string(it->get<unsigned long long>());
}

// ", 12 skipped" from a collector that counts the commands it did not run; a
// record written before there were skipped commands has no such count.
std::string skippedCommandsOf(const json& commands) {
  const std::string skipped(ResultName(CommandResultKind::Skipped));
  if (!commands.is_object() || !commands.contains(skipped)) return "";
  return fmt::format(", {} skipped", countOf(commands, skipped));
}

std::vector<std::string> countLinesOf(const json& record) {
  namespace key = status_key;
  const json counts = record.contains(key::kCounts) ? record[key::kCounts] : json();
  const json commands = counts.is_object() && counts.contains(key::kCommands) ? counts[key::kCommands] : json();
  return {
      fmt::format("Collected {} namespaces, {} pods, {} containers, {} snapshots", countOf(counts, key::kNamespaces),
                  countOf(counts, key::kPods), countOf(counts, key::kContainers), countOf(counts, key::kSnapshots)),
      fmt::format("Collector commands: {} ok, {} failed, {} timed out, {} cancelled, {} found nothing{}",
                  countOf(commands, ResultName(CommandResultKind::Ok)),
                  countOf(commands, ResultName(CommandResultKind::Failed)),
                  countOf(commands, ResultName(CommandResultKind::TimedOut)),
                  countOf(commands, ResultName(CommandResultKind::Cancelled)),
                  countOf(commands, ResultName(CommandResultKind::NothingFound)), skippedCommandsOf(commands)),
  };
}

// Each command entry's "result" by its "file"; an entry without both as texts
// (a command that wrote no file, a record from before the key) is passed over.
// A file named twice goes by its later entry.
CommandResults resultsByFileOf(const json& record) {
  CommandResults results;
  const auto commands = record.find(status_key::kCommands);
  if (commands == record.end() || !commands->is_array()) return results;
  for (const json& command : *commands) {
    if (!command.is_object()) continue;
    const auto file = command.find(status_key::kFile);
    const auto result = command.find(status_key::kResult);
    if (file == command.end() || result == command.end() || !file->is_string() || !result->is_string()) continue;
    results.insert_or_assign(file->get<std::string>(), result->get<std::string>());
  }
  return results;
}

// "Collection outcome: run-timeout"; "damaged (collector: run-timeout)" when the
// archive was damaged; "?" when the record gives no text.
std::optional<std::string> outcomeLine(const CollectorRecord& record, const WrapReport& report) {
  // Covers a readable record without a text outcome as well as one that was never read.
  const std::string collector = record.outcome.value_or("?");
  if (!report.damage.empty()) {
    return record.readable ? fmt::format("Collection outcome: {} (collector: {})", kDamagedOutcome, collector)
                           : fmt::format("Collection outcome: {}", kDamagedOutcome);
  }
  // Tested after damage, so a damaged archive gets its outcome line even when the record is
  // missing.
  if (!record.readable) return std::nullopt;
  return "Collection outcome: " + collector;
}

// ", 1 run log" only when the run log is missing: a package has it as a rule.
std::string skippedLine(const WrapReport& report) {
  const size_t runLogs = skippedCount(report, SkippedKind::RunLog);
  return fmt::format("Skipped parts: {} container logs, {} pod files, {} snapshots, {} archive entries{}",
                     skippedCount(report, SkippedKind::ContainerLog),
                     skippedCount(report, SkippedKind::PodYaml) + skippedCount(report, SkippedKind::PodDescription),
                     skippedCount(report, SkippedKind::Snapshot), skippedCount(report, SkippedKind::ArchiveEntry),
                     runLogs > 0 ? fmt::format(", {} run log", runLogs) : std::string());
}

}  // namespace

CollectorRecord readCollectorRecord(const std::string& path) {
  CollectorRecord record;
  record.path = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return record;
  record.present = true;
  if (!S_ISREG(st.st_mode) || st.st_size > kLargestRecord) return record;
  const auto text = ReadWholeFile(path);
  if (!text) return record;
  const json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return record;
  record.readable = true;
  const auto outcome = parsed.find(status_key::kOutcome);
  if (outcome != parsed.end() && outcome->is_string()) record.outcome = outcome->get<std::string>();
  record.countLines = countLinesOf(parsed);
  record.resultsByFile = resultsByFileOf(parsed);
  return record;
}

std::vector<std::string> statusSummaryLines(const CollectorRecord& record, const WrapReport& report) {
  std::vector<std::string> lines;
  // An absent record adds no line here; only one that exists but was rejected is reported.
  if (record.present && !record.readable) {
    lines.push_back("The collector's status record could not be read: " + record.path);
  }
  lines.insert(lines.end(), record.countLines.begin(), record.countLines.end());
  if (auto outcome = outcomeLine(record, report)) lines.push_back(std::move(*outcome));
  lines.push_back(skippedLine(report));
  return lines;
}

}  // namespace diagsnap::wrapper
