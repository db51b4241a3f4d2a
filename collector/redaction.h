#pragma once
// --redact in the collector: the work tree is redacted once the collection has
// ended and its last run-log line that carries cluster text is written, before
// the status record and packing, so that neither the archive nor a package made
// from it holds the secrets. The operator's step is RedactResults (redaction.cpp);
// the pieces it is made of are here.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "collector/command_runner.h"
#include "collector/settings.h"
#include "common/redact.h"

namespace diagsnap {

// --redact-rules implies --redact. When either is given, builds the redactor
// into the settings (rulesGiven: the option was given, even empty); the error
// is the refusal line, printed like the other settle refusals.
std::expected<void, std::string> SettleRedaction(Settings& settings, bool rulesGiven);

// What the work tree's redaction leaves as it is: the snapshot archives that
// the in-container tool made (tree::IsSnapshotArchive), and the status record
// and the report, which are written after it (the record's texts redacted in
// memory, RedactCommandTexts).
bool KeptAsCollected(std::string_view relativePath);

// The command entries' line and standard error masked, as the status record
// shows them; the masks made, by rule.
redact::RuleCounts RedactCommandTexts(const redact::Redactor& redactor, std::vector<CommandRecord>& commands);

// "File <path> could not be redacted and was left out of the archive: <reason>"
std::string DroppedFileLine(const redact::FileFailure& failure);

}  // namespace diagsnap
