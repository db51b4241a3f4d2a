// packageOnly --redact on an unpacked collected tree: what is masked and what is
// left alone, the report the package gets in each case, and the summary lines.

#include "wrapper/redaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/collected_tree.h"
#include "common/run_status.h"
#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

using nlohmann::json;
using testing::readFile;
using testing::writeFile;

// Here files is 3 but files_changed is 2, so the summary line "5 values in 2 files" shows that
// changed files are what it counts.
constexpr const char* kCollectorReport =
    R"({"rules": ["secret_env_value"], "files": [], "failed": [], "skipped": [],
        "totals": {"files": 3, "files_changed": 2, "masks": {"secret_env_value": 5}, "total": 5}})";

// The collector's record: a complaint with a secret, and "private-keys", which looks sensitive but is a setting.
constexpr const char* kRecord =
    R"({"outcome": "partial", "settings": {"private-keys": false}, "commands": [{"line": "kubectl logs", "seconds": 0.25,)"
    R"( "stderr": "error: password=in-record rejected\n"}]})";

// A collected tree with a secret in the log, the pod YAML, the record and a snapshot archive.
struct UnpackedTree {
  // Must stay the first member: base and package are initialised from it, in declaration order.
  testing::ScratchDir scratch;
  std::string base = scratch / "tmp_diagsnap";
  std::string package = scratch / "diagsnap";

  // Three secrets are there to be masked, one each in the pod YAML, the container log and the
  // record. The run log holds none, and the one in the snapshot must survive, so the tests expect
  // 3 values in 3 files.
  UnpackedTree() {
    writeFile(base + "/diagsnap.log", "run log\n");
    writeFile(base + "/ns1/web-0/web-0.yaml",
              "spec:\n  containers:\n  - name: app\n    env:\n    - name: DB_PASSWORD\n      value: hunter2-db\n");
    writeFile(base + "/ns1/web-0/app/app.log", "postgres://user:pg-s3cret@db/app\n");
    // Plain text under an archive's name: if the redactor did open this file, the mask would show
    // in it.
    writeFile(base + "/ns1/web-0/app/diagsnap.tar.gz", "password=kept-in-snapshot\n");
    writeFile(base + "/" + kStatusFileName, kRecord);
    testing::makeDir(package);
  }
  // Switches redaction on by filling in the redactor; tests that want it off use a default
  // PackageRedaction. EXPECT is used because gtest's ASSERT macros work only in functions that
  // return void.
  PackageRedaction redacting() const {
    auto redactor = redact::Redactor::Create();
    EXPECT_TRUE(redactor.has_value());
    PackageRedaction redaction;
    redaction.redactor = *redactor;
    return redaction;
  }
};

TEST(RedactUnpacked, MasksTheTreeButTheSnapshotsAndTheRecord) {
  UnpackedTree tree;
  PackageRedaction redaction = tree.redacting();
  WrapReport report;
  // Edits the tree in place and fills redaction.report, which addRedactionReport writes into the
  // package further down, so the two calls must keep this order.
  ASSERT_TRUE(redactUnpacked(tree.base, redaction, report));
  EXPECT_EQ(readFile(tree.base + "/ns1/web-0/app/app.log"), "postgres://user:[REDACTED]@db/app\n");
  EXPECT_THAT(readFile(tree.base + "/ns1/web-0/web-0.yaml"), ::testing::HasSubstr("value: [REDACTED]\n"));
  EXPECT_EQ(readFile(tree.base + "/ns1/web-0/app/diagsnap.tar.gz"), "password=kept-in-snapshot\n");
  // The record keeps its form; only the complaint is masked.
  json expected = json::parse(kRecord);
  // Only the value after "password=" goes; the words around it and the final newline stay.
  // Comparing parsed JSON allows other spacing in the rewritten record, but "private-keys" must
  // still be the boolean false.
  expected["commands"][0]["stderr"] = "error: password=[REDACTED] rejected\n";
  EXPECT_EQ(json::parse(readFile(tree.base + "/" + kStatusFileName)), expected);
  EXPECT_TRUE(report.skipped.empty());
  ASSERT_TRUE(redaction.report);
  // One value each from the log, the YAML and the record: 1 + 1 + 1 = 3.
  EXPECT_EQ(redaction.report->Total(), 3u);
  EXPECT_FALSE(redaction.collectorReport);

  ASSERT_TRUE(addRedactionReport(tree.base, tree.package, redaction));
  const json written = json::parse(readFile(tree.package + "/" + tree::kRedactionReport));
  EXPECT_EQ(written["totals"]["total"], 3);
  // The key is left out when the collected tree brought no report of its own.
  EXPECT_FALSE(written.contains("collector_report"));
  EXPECT_THAT(redactionSummaryLines(redaction, report),
              ::testing::ElementsAre(
                  "Redacted 3 values in 3 files (redaction-report.json); review the package before sending it"));
}

TEST(RedactUnpacked, ARecordWithNothingToMaskStaysByteForByte) {
  UnpackedTree tree;
  // The double space before "commands" would be lost if the record were parsed and written out
  // again, so equality shows that the file keeps its own bytes.
  const std::string record = "{\"outcome\":\"complete\",  \"commands\": [{\"line\": \"kubectl version\"}]}";
  writeFile(tree.base + "/" + kStatusFileName, record);
  PackageRedaction redaction = tree.redacting();
  WrapReport report;
  ASSERT_TRUE(redactUnpacked(tree.base, redaction, report));
  EXPECT_EQ(readFile(tree.base + "/" + kStatusFileName), record);
}

TEST(RedactUnpacked, CarriesTheCollectorsReportAsItWasWithoutRedacting) {
  UnpackedTree tree;
  writeFile(tree.base + "/" + tree::kRedactionReport, kCollectorReport);
  // Without a redactor the secrets stay in the tree, and the collector's report reaches the
  // package byte for byte.
  PackageRedaction redaction;
  WrapReport report;
  ASSERT_TRUE(redactUnpacked(tree.base, redaction, report));
  EXPECT_THAT(readFile(tree.base + "/ns1/web-0/app/app.log"), ::testing::HasSubstr("pg-s3cret"));
  ASSERT_TRUE(addRedactionReport(tree.base, tree.package, redaction));
  EXPECT_EQ(readFile(tree.package + "/" + tree::kRedactionReport), kCollectorReport);
  EXPECT_THAT(redactionSummaryLines(redaction, report),
              ::testing::ElementsAre("Redacted by the collector: 5 values in 2 files (redaction-report.json); "
                                     "review the package before sending it"));
}

TEST(RedactUnpacked, RedactingAgainKeepsTheCollectorsReportInside) {
  UnpackedTree tree;
  writeFile(tree.base + "/" + tree::kRedactionReport, kCollectorReport);
  PackageRedaction redaction = tree.redacting();
  WrapReport report;
  ASSERT_TRUE(redactUnpacked(tree.base, redaction, report));
  // The source tree keeps the collector's report untouched; the nesting happens only in the copy
  // written to the package.
  EXPECT_EQ(readFile(tree.base + "/" + tree::kRedactionReport), kCollectorReport);
  ASSERT_TRUE(addRedactionReport(tree.base, tree.package, redaction));
  const json written = json::parse(readFile(tree.package + "/" + tree::kRedactionReport));
  // The totals cover this run alone, 3 rather than 3 + 5 = 8; the collector's 5 stay under
  // collector_report, and the summary has a line for each of the two.
  EXPECT_EQ(written["totals"]["total"], 3);
  EXPECT_EQ(written["collector_report"], json::parse(kCollectorReport));
  EXPECT_EQ(redactionSummaryLines(redaction, report).size(), 2u);
}

TEST(RedactUnpacked, WithoutEitherReportThePackageGetsNone) {
  UnpackedTree tree;
  PackageRedaction redaction;
  WrapReport report;
  ASSERT_TRUE(redactUnpacked(tree.base, redaction, report));
  // Having nothing to write still counts as success: no report file appears and the summary has no
  // line.
  ASSERT_TRUE(addRedactionReport(tree.base, tree.package, redaction));
  EXPECT_FALSE(testing::exists(tree.package + "/" + tree::kRedactionReport));
  EXPECT_TRUE(redactionSummaryLines(redaction, report).empty());
}

}  // namespace
}  // namespace diagsnap::wrapper
