#include "common/redact_run.h"

#include <fmt/format.h>

#include "common/collected_tree.h"
#include "common/redact_rules.h"

namespace diagsnap::redact {

namespace {

constexpr std::string_view kRulesOption = "--redact-rules";

std::string Counted(uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace

std::expected<std::shared_ptr<const Redactor>, std::string> RedactorForOptions(
    bool redact, const std::optional<std::string>& rulesFile) {
  if (!redact && !rulesFile) return nullptr;
  std::vector<RedactionRule> extra;
  if (rulesFile) {
    // An empty value would read as "no file" and quietly drop the user's rules.
    if (rulesFile->empty()) return std::unexpected(fmt::format("invalid {}: no file named", kRulesOption));
    auto loaded = LoadRedactionRules(*rulesFile);
    if (!loaded) return std::unexpected(fmt::format("invalid {}: {}", kRulesOption, loaded.error()));
    extra = std::move(*loaded);
  }
  auto redactor = Redactor::Create(std::move(extra));
  if (!redactor) return std::unexpected(fmt::format("invalid {}: {}", kRulesOption, redactor.error()));
  return *redactor;
}

uint64_t FilesChanged(const RedactionReport& report) {
  uint64_t changed = 0;
  for (const FileMasks& file : report.files) {
    if (!file.counts.empty()) ++changed;
  }
  return changed;
}

std::string RedactionSummaryLine(uint64_t values, uint64_t files, std::string_view by) {
  return fmt::format("Redacted{} {} in {} ({}); review the package before sending it",
                     by.empty() ? std::string() : fmt::format(" by {}:", by), Counted(values, "value", "values"),
                     Counted(files, "file", "files"), tree::kRedactionReport);
}

}  // namespace diagsnap::redact
