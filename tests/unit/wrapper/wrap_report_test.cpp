/*
 * Checks the JSON status text that wrapperStatusJson makes from a WrapReport and the collector's
 * outcome, and the rule by which wrapOutcome combines the two. Skipped parts enter the report
 * through recordSkipped, which also logs a line to standard error, so the tests capture that
 * stream around the calls. Damage and shortened names are set directly on the report.
 */
#include "wrapper/wrap_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/version.h"
#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

using nlohmann::json;

TEST(WrapperStatusJson, RecordsOutcomeSkippedPartsAndShortenedNames) {
  WrapReport report;
  ::testing::internal::CaptureStderr();
  // The fourth argument becomes the reason in the JSON, the fifth is the line logged; the two
  // texts are independent.
  recordSkipped(report, SkippedKind::ContainerLog, "ns1/stuck/frozen", "not collected",
                "Container log of ns1/stuck/frozen was not collected");
  recordSkipped(report, SkippedKind::ArchiveEntry, "./ns1/a/a.log", "Truncated tar archive", "cut");
  // Fetching the text also ends the capture, and logMessages strips the date and time so that the
  // comparison does not depend on the clock.
  EXPECT_THAT(testing::logMessages(::testing::internal::GetCapturedStderr()),
              ::testing::ElementsAre("Container log of ns1/stuck/frozen was not collected", "cut"));
  report.shortened.push_back({"ns__long__c", "ns__lo-0123456789abcdef"});

  const std::string text = wrapperStatusJson(report, "run-timeout");
  EXPECT_TRUE(text.ends_with("}\n"));
  const json status = json::parse(text);
  // The plain json type sorts its keys, so the order in which they were written can be checked
  // only through ordered_json.
  const auto ordered = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("tool", "outcome", "collector_outcome", "damage", "counts", "skipped",
                                           "shortened_names", "redacted"));
  EXPECT_EQ(status["tool"], json({{"name", "diagsnap-wrapper"}, {"version", VersionText()}}));
  // A skipped log and a skipped archive entry leave the collector's outcome as it was.
  EXPECT_EQ(status["outcome"], "run-timeout");
  EXPECT_EQ(status["collector_outcome"], "run-timeout");
  EXPECT_EQ(status["damage"], nullptr);
  // Kinds with nothing skipped are still written, as 0.
  EXPECT_EQ(status["counts"], json::parse(R"({"container_logs": 1, "pod_files": 0, "snapshots": 0,
                                              "archive_entries": 1, "run_logs": 0, "shortened_names": 1})"));
  EXPECT_EQ(status["skipped"][0], json::parse(R"({"kind": "container-log", "part": "ns1/stuck/frozen",
                                                  "reason": "not collected"})"));
  EXPECT_EQ(status["shortened_names"][0], json::parse(R"({"name": "ns__long__c",
                                                          "shortened": "ns__lo-0123456789abcdef"})"));
  EXPECT_EQ(status["redacted"], json::parse(R"({"by_collector": false, "by_wrapper": false})"));

  report.damage = "Truncated tar archive";
  // With no collector outcome the key stays and holds null, while the damage alone decides the
  // overall outcome.
  const json damaged = json::parse(wrapperStatusJson(report, std::nullopt));
  EXPECT_EQ(damaged["outcome"], "damaged");
  EXPECT_EQ(damaged["collector_outcome"], nullptr);
  EXPECT_EQ(damaged["damage"], "Truncated tar archive");
}

TEST(WrapperStatusJson, ALostRunLogIsNamedAndCounted) {
  WrapReport report;
  ::testing::internal::CaptureStderr();
  recordSkipped(report, SkippedKind::RunLog, "diagsnap.log", "not collected",
                "Run log diagsnap.log was not collected; the package has none");
  ::testing::internal::GetCapturedStderr();
  const json status = json::parse(wrapperStatusJson(report, "complete"));
  // A lost run log has a counter of its own here, besides its entry in the skipped list.
  EXPECT_EQ(status["counts"]["run_logs"], 1);
  EXPECT_EQ(status["skipped"][0], json::parse(R"({"kind": "run-log", "part": "diagsnap.log",
                                                  "reason": "not collected"})"));
  EXPECT_EQ(status["outcome"], "complete");  // the archive's damage, if any, decides that
}

// A file that packageOnly --redact left out makes a complete collection partial;
// other outcomes, and damage, stay as they are.
TEST(WrapOutcome, AFileLeftOutByRedactionMakesACompleteCollectionPartial) {
  WrapReport dropped;
  ::testing::internal::CaptureStderr();
  recordSkipped(dropped, SkippedKind::RedactedFile, "ns1/a/c/c.log", "writing the redacted copy: no space left",
                "File ns1/a/c/c.log could not be redacted and was left out of the package");
  ::testing::internal::GetCapturedStderr();
  // Copied before the damage is set, so dropped itself stays undamaged for the cases that use it.
  WrapReport damaged = dropped;
  damaged.damage = "Truncated tar archive";
  struct Case {
    const WrapReport* report;
    std::optional<std::string> collector;
    std::optional<std::string> outcome;
  };
  const WrapReport none;
  // Only "complete" is lowered to "partial". A collector without an outcome still gives none, even
  // though a file was dropped, and damage wins over the dropped file.
  const Case cases[] = {
      {&none, "complete", "complete"},
      {&dropped, "complete", "partial"},
      {&dropped, "partial", "partial"},
      {&dropped, "run-timeout", "run-timeout"},
      {&dropped, std::nullopt, std::nullopt},
      {&damaged, "complete", "damaged"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrapOutcome(*c.report, c.collector), c.outcome) << c.collector.value_or("none");
  }
  // The kind's text in the JSON differs from the enumerator's name, so it is pinned here.
  EXPECT_EQ(json::parse(wrapperStatusJson(dropped, "complete"))["skipped"][0]["kind"], "unredactable-file");
}

}  // namespace
}  // namespace diagsnap::wrapper
