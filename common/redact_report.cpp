#include "common/redact_report.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "common/collected_tree.h"
#include "common/errors.h"
#include "common/io.h"

namespace diagsnap::redact {

namespace {

nlohmann::ordered_json CountsJson(const RuleCounts& counts) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [rule, count] : counts) object[rule] = count;
  return object;
}

uint64_t Sum(const RuleCounts& counts) {
  uint64_t total = 0;
  for (const auto& [rule, count] : counts) total += count;
  return total;
}

}  // namespace

RuleCounts RedactionReport::Totals() const {
  RuleCounts totals;
  for (const FileMasks& file : files) {
    for (const auto& [rule, count] : file.counts) totals[rule] += count;
  }
  return totals;
}

uint64_t RedactionReport::Total() const { return Sum(Totals()); }

std::string RedactionReportJson(const RedactionReport& report) {
  RedactionReport sorted = report;
  auto byPath = [](const auto& a, const auto& b) { return a.path < b.path; };
  std::sort(sorted.files.begin(), sorted.files.end(), byPath);
  std::sort(sorted.failed.begin(), sorted.failed.end(), byPath);
  std::sort(sorted.skipped.begin(), sorted.skipped.end());

  nlohmann::ordered_json json;
  json["rules"] = sorted.rules;
  json["files"] = nlohmann::ordered_json::array();
  size_t changed = 0;
  for (const FileMasks& file : sorted.files) {
    json["files"].push_back({{"path", file.path}, {"masks", CountsJson(file.counts)}, {"total", Sum(file.counts)}});
    if (!file.counts.empty()) ++changed;
  }
  json["failed"] = nlohmann::ordered_json::array();
  for (const FileFailure& failure : sorted.failed) {
    json["failed"].push_back({{"path", failure.path}, {"reason", failure.reason}, {"removed", failure.removed}});
  }
  json["skipped"] = sorted.skipped;
  json["totals"] = {{"files", sorted.files.size()},
                    {"files_changed", changed},
                    {"masks", CountsJson(sorted.Totals())},
                    {"total", sorted.Total()}};
  json["not_redacted"] = kSnapshotArchivesNote;
  // Paths come from the cluster and need not be UTF-8; replace rather than throw.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::expected<void, std::string> WriteRedactionReport(const std::string& directory, const RedactionReport& report) {
  const std::string path = directory + "/" + tree::kRedactionReport;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path, SystemErrorText(errno)));
  auto written = WriteAndClose(fd, RedactionReportJson(report));
  if (!written) return std::unexpected(fmt::format("{}: {}", path, written.error()));
  return {};
}

}  // namespace diagsnap::redact
