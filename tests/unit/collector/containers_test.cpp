// One container's collection: the options handed to the snapshot tool.

#include <gtest/gtest.h>

#include "tests/unit/collector/fake_client_harness.h"

namespace diagsnap::testing {
namespace {

struct ToolOptionsCase {
  const char* name;
  bool privateKeys;
  std::string localTimeout;
  std::string globalTimeout;
  int64_t maxFileSize;
  Argv expectedTail;  // the tool's words after its fixed options
};

class ContainerTest : public FakeClientTest {};

TEST_F(ContainerTest, HandsTheToolItsOptions) {
  // The tool fails here, which keeps each container to the few calls that matter.
  WriteFile(root_ / "fixture.json", R"json({
    "namespaces": {"ns1": {"pods": {"pod-a": {"containers": {"app": {"tool": "fail"}}}}}}
  })json");
  const std::vector<ToolOptionsCase> cases = {
      {"defaults", false, "", "", 500, {"-remove-privatekey-from-all-files", "-max-file-size", "500"}},
      {"-pk -lt=10 -gt=60 -m=100", true, "10", "60", 100, {"-local", "10", "-global", "60", "-max-file-size", "100"}},
      {"-pk alone", true, "", "", 500, {"-max-file-size", "500"}},
      {"a time-out that is not one word", false, "1 0;x", "", 0,
       {"-remove-privatekey-from-all-files", "-local", "1 0;x", "-max-file-size", "0"}},
  };
  const Argv fixed = {"exec", "-i", "-n", "ns1", "pod-a", "-c", "app", "--", "/usr/bin/diagsnap-collect",
                      "-base-config-path", "/usr/share/diagsnap", "-overlay",
                      "/etc/diagsnap-collect/diagsnap-collect.config.yml", "-outfile", "/tmp/diagsnap.tar.gz"};

  auto op = Operator("ns1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "calls.jsonl");
    op->PrivateKeys = c.privateKeys;
    op->LocalTimeout = c.localTimeout;
    op->GlobalTimeout = c.globalTimeout;
    op->MaxFileSize = c.maxFileSize;
    const TraversalResult run = Capture(*op, [&] { op->HandleContainer("ns1", "pod-a", "app"); });

    Argv expected = fixed;
    expected.insert(expected.end(), c.expectedTail.begin(), c.expectedTail.end());
    const int tool = run.FirstCall({"-outfile"});
    ASSERT_GE(tool, 0);
    EXPECT_EQ(run.calls[tool], expected);
    EXPECT_EQ(run.CountCalls({"cp"}), 0);
    EXPECT_TRUE(run.Exists("ns1/pod-a/app/app.log"));
  }
}

}  // namespace
}  // namespace diagsnap::testing
