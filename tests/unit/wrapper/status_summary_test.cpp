#include "wrapper/status_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace diagsnap::wrapper::testing;

TEST(StatusSummaryLines, RepeatsCountsAndOutcome) {
  ScratchDir scratch;
  const std::string path = scratch / "diagsnap-status.json";
  struct Case {
    const char* label;
    std::string record;
    std::vector<std::string> lines;
  };
  const std::string unreadable = "The collector's status record could not be read: " + path;
  const std::vector<Case> cases = {
      {"complete record",
       R"({"outcome": "interrupted", "commands": [], "counts": {"namespaces": 2, "pods": 5, "containers": 9,
           "snapshots": 4, "commands": {"ok": 70, "failed": 3, "timed-out": 1, "cancelled": 6, "nothing-found": 2}}})",
       {"Collected 2 namespaces, 5 pods, 9 containers, 4 snapshots",
        "Collector commands: 70 ok, 3 failed, 1 timed out, 6 cancelled, 2 found nothing",
        "Collection outcome: interrupted"}},
      {"missing and odd values show as unknown",
       R"({"outcome": 7, "counts": {"namespaces": -1, "pods": "5", "commands": {"ok": 1}}})",
       {"Collected ? namespaces, ? pods, ? containers, ? snapshots",
        "Collector commands: 1 ok, ? failed, ? timed out, ? cancelled, ? found nothing", "Collection outcome: ?"}},
      {"not JSON", "{\"outcome\": ", {unreadable}},
      {"not an object", "[1, 2]", {unreadable}},
  };
  for (const Case& c : cases) {
    writeFile(path, c.record);
    EXPECT_EQ(statusSummaryLines(path), c.lines) << c.label;
  }
  ::unlink(path.c_str());
  EXPECT_THAT(statusSummaryLines(path), IsEmpty());
  makeDir(path);
  EXPECT_THAT(statusSummaryLines(path), ElementsAre(unreadable));
}

}  // namespace
}  // namespace diagsnap::wrapper
