/*
 * Takes a collector's JSON record from disk through readCollectorRecord and compares what comes
 * out: the summary lines that statusSummaryLines builds from it and a WrapReport, the outcome, and
 * the results by file. The tests use one path in a scratch directory and change what lies there
 * step by step, from text to nothing and in one test to a directory, so their statements depend on
 * their order. The WrapReport is filled by hand, which keeps the wrapper's own findings separate
 * from what the record says.
 */
#include "wrapper/status_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

using ::testing::ElementsAre;
using namespace diagsnap::wrapper::testing;

// Closing line expected when the report's skipped list is empty: the four counts are written even
// at zero, while a run log is not mentioned.
constexpr const char* kNothingSkipped = "Skipped parts: 0 container logs, 0 pod files, 0 snapshots, 0 archive entries";

TEST(StatusSummaryLines, RepeatsCountsAndOutcome) {
  ScratchDir scratch;
  const std::string path = scratch / "diagsnap-status.json";
  struct Case {
    const char* label;
    std::string record;
    std::vector<std::string> lines;
  };
  const std::string unreadable = "The collector's status record could not be read: " + path;
  // A count that is absent, negative or a string becomes "?", so -1 pods and "5" pods look alike.
  // The skipped clause depends on its key being present: without the key it is left out, with the
  // string "7" it reads "? skipped". Text that is not a JSON object gives the unreadable line
  // instead of any counts.
  const std::vector<Case> cases = {
      {"complete record",
       R"({"outcome": "interrupted", "commands": [], "counts": {"namespaces": 2, "pods": 5, "containers": 9,
           "snapshots": 4, "commands": {"ok": 70, "failed": 3, "timed-out": 1, "cancelled": 6, "nothing-found": 2}}})",
       {"Collected 2 namespaces, 5 pods, 9 containers, 4 snapshots",
        "Collector commands: 70 ok, 3 failed, 1 timed out, 6 cancelled, 2 found nothing",
        "Collection outcome: interrupted", kNothingSkipped}},
      {"a collector that counts skipped commands",
       R"({"outcome": "partial", "counts": {"namespaces": 1, "pods": 1, "containers": 1, "snapshots": 0,
           "commands": {"ok": 9, "failed": 2, "timed-out": 0, "cancelled": 0, "nothing-found": 1, "skipped": 7}}})",
       {"Collected 1 namespaces, 1 pods, 1 containers, 0 snapshots",
        "Collector commands: 9 ok, 2 failed, 0 timed out, 0 cancelled, 1 found nothing, 7 skipped",
        "Collection outcome: partial", kNothingSkipped}},
      {"a skipped count that is no count", R"({"outcome": "partial", "counts": {"commands": {"skipped": "7"}}})",
       {"Collected ? namespaces, ? pods, ? containers, ? snapshots",
        "Collector commands: ? ok, ? failed, ? timed out, ? cancelled, ? found nothing, ? skipped",
        "Collection outcome: partial", kNothingSkipped}},
      {"missing and odd values show as unknown",
       R"({"outcome": 7, "counts": {"namespaces": -1, "pods": "5", "commands": {"ok": 1}}})",
       {"Collected ? namespaces, ? pods, ? containers, ? snapshots",
        "Collector commands: 1 ok, ? failed, ? timed out, ? cancelled, ? found nothing", "Collection outcome: ?",
        kNothingSkipped}},
      {"not JSON", "{\"outcome\": ", {unreadable, kNothingSkipped}},
      {"not an object", "[1, 2]", {unreadable, kNothingSkipped}},
  };
  const WrapReport nothing;
  for (const Case& c : cases) {
    // Truncates the file, so each record fully replaces the one before it.
    writeFile(path, c.record);
    EXPECT_EQ(statusSummaryLines(readCollectorRecord(path), nothing), c.lines) << c.label;
  }
  // The file still holds the last case, the array [1, 2], so there is no outcome to return.
  EXPECT_EQ(readCollectorRecord(path).outcome, std::nullopt);
  ::unlink(path.c_str());
  // A missing file is not an unreadable one: the summary then says nothing about the collector.
  EXPECT_THAT(statusSummaryLines(readCollectorRecord(path), nothing), ElementsAre(kNothingSkipped));
  makeDir(path);
  // The unlink above freed the name for a directory. Something exists there but cannot be read as
  // a record, so the unreadable line returns.
  EXPECT_THAT(statusSummaryLines(readCollectorRecord(path), nothing), ElementsAre(unreadable, kNothingSkipped));
}

// How each command that wrote a file ended, by that file; entries without both
// texts are passed over, and a file named twice goes by its later entry.
TEST(ReadCollectorRecord, ResultsByFile) {
  ScratchDir scratch;
  const std::string path = scratch / "diagsnap-status.json";
  writeFile(path, R"({"outcome": "partial", "commands": [
      {"line": "kubectl version", "result": "ok"},
      {"line": "kubectl get pod -n ns1 web-0 -o yaml > t/ns1/web-0/web-0.yaml", "result": "timed-out",
       "file": "ns1/web-0/web-0.yaml"},
      {"line": "kubectl logs", "result": "cancelled", "file": "ns1/web-0/app/app.log"},
      {"line": "kubectl logs", "result": "ok", "file": "ns1/web-0/app/app.log"},
      {"result": 3, "file": "ns1/web-1/web-1.yaml"},
      {"result": "failed", "file": ["ns1/web-2/web-2.yaml"]},
      "not an entry"]})");
  const CollectorRecord record = readCollectorRecord(path);
  // Of seven entries two files remain. The app.log entry goes from "cancelled" to "ok", and the
  // number 3, the list and the bare string are dropped without spoiling the entries around them.
  EXPECT_EQ(record.resultsByFile,
            (CommandResults{{"ns1/web-0/web-0.yaml", "timed-out"}, {"ns1/web-0/app/app.log", "ok"}}));

  // A record from before the key, one whose commands are no list, none at all.
  for (const char* text : {R"({"commands": [{"line": "kubectl version", "result": "timed-out"}]})",
                           R"({"commands": {"file": "x"}})", "[1]"}) {
    writeFile(path, text);
    EXPECT_TRUE(readCollectorRecord(path).resultsByFile.empty()) << text;
  }
  ::unlink(path.c_str());
  EXPECT_TRUE(readCollectorRecord(path).resultsByFile.empty());
}

// A damaged collected archive outranks whatever the collector said, and every
// skipped part is counted by its kind.
TEST(StatusSummaryLines, DamageAndSkippedParts) {
  ScratchDir scratch;
  const std::string path = scratch / "diagsnap-status.json";
  WrapReport report;
  report.damage = "Truncated tar archive";
  // PodYaml and PodDescription both count as pod files, so these six entries give 2, 2, 1 and 1.
  for (const SkippedKind kind : {SkippedKind::ContainerLog, SkippedKind::ContainerLog, SkippedKind::PodYaml,
                                 SkippedKind::PodDescription, SkippedKind::Snapshot, SkippedKind::ArchiveEntry}) {
    report.skipped.push_back({kind, "ns/pod", "why"});
  }
  const std::string skipped = "Skipped parts: 2 container logs, 2 pod files, 1 snapshots, 1 archive entries";

  writeFile(path, R"({"outcome": "run-timeout", "counts": {}})");
  const std::vector<std::string> lines = statusSummaryLines(readCollectorRecord(path), report);
  // An empty counts object still yields both count lines, filled with "?", so the outcome is at
  // index 2. The assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "Collection outcome: damaged (collector: run-timeout)");
  EXPECT_EQ(lines[3], skipped);
  // The outcome value is the bare word; the collector's own outcome in brackets belongs to the
  // summary line.
  EXPECT_EQ(wrapOutcome(report, readCollectorRecord(path).outcome), "damaged");

  ::unlink(path.c_str());
  // Without a record the count lines and the bracketed part go, but damage alone is enough for an
  // outcome line.
  EXPECT_THAT(statusSummaryLines(readCollectorRecord(path), report), ElementsAre("Collection outcome: damaged", skipped));

  // A lost run log is named at the end, only when lost.
  report.skipped.push_back({SkippedKind::RunLog, "diagsnap.log", "not collected"});
  EXPECT_THAT(statusSummaryLines(readCollectorRecord(path), report),
              ElementsAre("Collection outcome: damaged", skipped + ", 1 run log"));
}

}  // namespace
}  // namespace diagsnap::wrapper
