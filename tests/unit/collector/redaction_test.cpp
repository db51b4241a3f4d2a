// --redact in the collector: what the work tree's redaction leaves alone, and
// the step itself after a traversal of the fake cluster: the files, the report,
// the status record's texts and the console.

#include "collector/redaction.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "collector/options.h"
#include "common/collected_tree.h"
#include "tests/unit/collector/fake_client_harness.h"

namespace diagsnap::testing {
namespace {

const std::vector<std::string> kSecrets = {"hunter2-db-secret", "pg-s3cret-pass", "tok-9f8e7d6c5b4a",
                                           "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJlLXNlY3JldA",
                                           "stderr-secret-42"};

// One secret of each kind the issue names, and one in a failing command's complaint.
const std::string kSecretCluster = R"json({
  "namespaces": {"ns1": {
    "pods": {"web-0": {"containers": {"app": {
      "tool": "ok",
      "env": {"DB_PASSWORD": "hunter2-db-secret", "LOG_LEVEL": "debug"},
      "log": "connecting to postgres://user:pg-s3cret-pass@db:5432/app\nauth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJlLXNlY3JldA ok\nplain line\n"}}}},
    "objects": {"configmaps": ["app-config"]},
    "object_data": {"configmaps": {"app-config": {"api_token": "tok-9f8e7d6c5b4a", "color": "blue"}}}}},
  "namespaced_kinds": ["configmaps"],
  "fail": [{"words": ["cluster-info"], "stderr": "error: password=stderr-secret-42 rejected\n"}]
})json";

TEST(KeptAsCollected, LeavesTheSnapshotArchivesTheRecordAndTheReport) {
  struct Case {
    std::string path;
    bool kept;
  };
  const Case cases[] = {
      {"ns1/web-0/app/diagsnap.tar.gz", true},
      {"ns1/web-0/app/other.gz", true},  // the reader takes the first ".gz" for the snapshot
      {"diagsnap-status.json", true},
      {"redaction-report.json", true},
      {"diagsnap.log", false},
      {"ns1/web-0/app/app.log", false},
      {"ns1/web-0/web-0.yaml", false},
      {"ns1/web-0/diagsnap.tar.gz", false},    // not in a container directory
      {"ns1/objs/app/diagsnap.tar.gz", false},  // objects, not a pod
      {"objs/a/b/diagsnap.tar.gz", false},
      {"ns1/web-0/app/sub/diagsnap.tar.gz", false},
      {"ns1/web-0/app/diagsnap.tar", false},
      {"ns1/web-0/diagsnap-status.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(KeptAsCollected(c.path), c.kept) << c.path;
}

class RedactResults : public FakeClientTest {};

TEST_F(RedactResults, MasksEveryCollectedFileTheRecordAndLeavesTheSnapshot) {
  UseFixture(kSecretCluster);
  Settings settings;
  ASSERT_TRUE(SettleRedaction(settings, false) && settings.Redactor == nullptr);
  settings.Redact = true;
  ASSERT_TRUE(SettleRedaction(settings, false));
  auto op = Operator("ns1", settings);
  const TraversalResult run = RunCluster(*op, kSecretCluster);
  ASSERT_EQ(run.Unexpected(), "");
  const std::string snapshot = run.File("ns1/web-0/app/diagsnap.tar.gz");
  ASSERT_NE(run.File("ns1/web-0/app/app.log").find(kSecrets[1]), std::string::npos);

  const TraversalResult redacted = Capture(*op, [&] { op->RedactResults(); });
  for (const std::string& path : Tree(redacted.workDir)) {
    if (path.ends_with("/")) continue;
    for (const std::string& secret : kSecrets) {
      EXPECT_EQ(redacted.File(path).find(secret), std::string::npos) << path << " holds " << secret;
    }
  }
  // Every other byte stays: the pod's status fields are still there to read.
  EXPECT_NE(redacted.File("ns1/web-0/web-0.yaml").find("      value: \"[REDACTED]\"\n"), std::string::npos);
  EXPECT_NE(redacted.File("ns1/web-0/web-0.yaml").find("containerID: \"containerd://ns1/web-0/app\""),
            std::string::npos);
  EXPECT_EQ(redacted.File("ns1/web-0/app/app.log"),
            "connecting to postgres://user:[REDACTED]@db:5432/app\nauth [REDACTED] ok\nplain line\n");
  EXPECT_EQ(redacted.File("ns1/web-0/app/diagsnap.tar.gz"), snapshot);
  EXPECT_TRUE(redacted.HasEntry("INFO", "Redacting the collected files"));

  const auto report = nlohmann::json::parse(redacted.File(tree::kRedactionReport));
  EXPECT_EQ(report["skipped"], nlohmann::json::array({"ns1/web-0/app/diagsnap.tar.gz"}));
  EXPECT_EQ(report["failed"], nlohmann::json::array());
  std::map<std::string, nlohmann::json> masks;
  for (const auto& file : report["files"]) masks[file["path"]] = file["masks"];
  EXPECT_EQ(masks["ns1/web-0/app/app.log"], (nlohmann::json{{"json_web_token", 1}, {"url_credentials", 1}}));
  EXPECT_EQ(masks["ns1/web-0/web-0.yaml"], (nlohmann::json{{"secret_env_value", 1}}));
  EXPECT_EQ(masks["ns1/objs/configmaps.yaml"], (nlohmann::json{{"secret_configmap_value", 1}}));
  EXPECT_EQ(masks[kStatusFileName], (nlohmann::json{{"secret_assignment", 1}}));
  EXPECT_EQ(report["totals"]["total"], 7);

  // The record's entries are masked as they are written, and it keeps the setting.
  const std::string record = StatusJson(op->BuildStatusRecord(RunOutcome::Partial, 0));
  EXPECT_EQ(record.find("stderr-secret-42"), std::string::npos);
  EXPECT_NE(record.find("error: password=[REDACTED] rejected"), std::string::npos);
  EXPECT_NE(record.find("\"redact\": true"), std::string::npos);
  EXPECT_TRUE(op->RedactionAllowsPacking());
  EXPECT_EQ(op->RedactionLine(),
            "Redacted 7 values in 6 files (redaction-report.json); review the package before sending it");
}

TEST_F(RedactResults, DoesNothingWithoutTheOption) {
  UseFixture(kSecretCluster);
  auto op = Operator("ns1");
  RunCluster(*op, kSecretCluster);
  const TraversalResult after = Capture(*op, [&] { op->RedactResults(); });
  EXPECT_FALSE(after.Exists(tree::kRedactionReport));
  EXPECT_NE(after.File("ns1/web-0/web-0.yaml").find("hunter2-db-secret"), std::string::npos);
  EXPECT_FALSE(op->RedactionLine());
  EXPECT_NE(StatusJson(op->BuildStatusRecord(RunOutcome::Partial, 0)).find("stderr-secret-42"), std::string::npos);
}

}  // namespace
}  // namespace diagsnap::testing
