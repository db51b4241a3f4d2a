#pragma once
// --redact in the wrapper. The root command hands it to the collector, which
// redacts its work tree before packing. packageOnly --redact redacts the tree
// it unpacked, before the model reads it and the render links its files into
// the package, so the package holds the redacted copies. Left as they are: the
// snapshot archives (and so whatever the render unpacks from them into the
// container sub-packages). The collector's status record is copied byte for
// byte unless a command's line or complaint (texts from the cluster) holds
// something to mask: then those texts are masked and the record rewritten in
// the same JSON form. The report goes into the package as
// diagsnap/redaction-report.json, beside diagsnap-status.json, in no manifest:
// the wrapper's own when it redacted (holding the collector's as
// "collector_report" when the archive had one too), else the collector's as it
// was collected.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/redact.h"
#include "wrapper/failure.h"
#include "wrapper/wrap_report.h"

namespace diagsnap::wrapper {

struct PackageRedaction {
  std::shared_ptr<const redact::Redactor> redactor;  // null: this run does not redact
  bool collectorRedacts = false;  // the collector was to redact: only a tree without its report is redacted here
  std::optional<redact::RedactionReport> report;     // what this run masked
  bool collectorReport = false;                      // the collected tree holds a report
  nlohmann::ordered_json collectorJson;              // that report read as JSON; null when it is none
};

// What the extraction directory (basePath) holds of a redaction. Reads the
// collector's report when there is one and, with a redactor, masks the tree:
// a file it cannot mask is left out (a skipped part, the run log replaced by a
// line that says why); a file it can neither mask nor remove ends the run,
// since the package would carry it.
Outcome<> redactUnpacked(const std::string& basePath, PackageRedaction& redaction, WrapReport& report);

// Writes the package's redaction-report.json into packageRoot (its diagsnap/
// directory), when there is a report to give.
Outcome<> addRedactionReport(const std::string& basePath, const std::string& packageRoot,
                             const PackageRedaction& redaction);

// The summary's lines about redaction: none when nothing was redacted.
std::vector<std::string> redactionSummaryLines(const PackageRedaction& redaction, const WrapReport& report);

// Whether the tree's redaction passes a file over: the snapshot archives, the
// collector's report and its status record (which is redacted apart).
bool keptUnredacted(std::string_view relativePath);

}  // namespace diagsnap::wrapper
