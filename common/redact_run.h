#pragma once
// Redaction as both programs offer it: the two options (--redact, and
// --redact-rules, which implies it), and the console line that sums a report
// up. The collector redacts its work tree, the wrapper's packageOnly the tree it
// unpacked; they say the same things in the same words.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/redact_engine.h"
#include "common/redact_report.h"

namespace diagsnap::redact {

// The redactor a run uses: null when neither option asks for one; rulesFile is
// the --redact-rules value when given (even empty). The error is the refusal
// line, e.g. "invalid --redact-rules: rules.txt:3: missing ): (abc".
std::expected<std::shared_ptr<const Redactor>, std::string> RedactorForOptions(
    bool redact, const std::optional<std::string>& rulesFile);

// Files the report shows masks in.
uint64_t FilesChanged(const RedactionReport& report);

// "Redacted 14 values in 5 files (redaction-report.json); review the package
// before sending it"; with `by`: "Redacted by the collector: 14 values ...".
std::string RedactionSummaryLine(uint64_t values, uint64_t files, std::string_view by = {});

}  // namespace diagsnap::redact
