#include "collector/status_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace diagsnap {
namespace {

using nlohmann::json;

// The nanoseconds are added to whole seconds since the epoch: At(1781584027, 120000000) is written
// as 2026-06-16T04:27:07.12Z.
TimePoint At(int64_t seconds, int64_t nanos = 0) {
  return TimePoint(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

// Exit status and signal stay unset here; a test that needs one sets it afterwards, since the JSON
// carries these keys only when they have a value.
CommandRecord Entry(std::string line, CommandResultKind result) {
  CommandRecord entry;
  entry.line = std::move(line);
  entry.task = "ns1/pod-a";
  entry.started = At(1781584000, 500000000);
  entry.seconds = 1.25;
  entry.result = result;
  return entry;
}

StatusRecord Sample() {
  StatusRecord record;
  record.toolName = "diagsnap-collector";
  record.toolVersion = "0.1.0";
  record.started = At(1781584000);
  record.ended = At(1781584027, 120000000);
  record.settings = {{"namespaces", std::string("ns1,ns2")}, {"noclean", false}, {"parallel", int64_t{8}}};
  record.elapsedSeconds = 27.1234;
  record.counts = {2, 3, 5, 1};
  record.totals = {2, 4, 7};
  return record;
}

TEST(StatusJson, WritesEveryTopLevelKeyInOrder) {
  StatusRecord record = Sample();
  record.cluster = ClusterPin{"prod", "https://10.0.0.1:6443", "v1.32.4"};
  const std::string text = StatusJson(record);
  std::vector<std::string> keys;
  const auto ordered = nlohmann::ordered_json::parse(text);
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"tool", "started", "ended", "elapsed_seconds", "outcome", "exit_status",
                                            "cluster", "settings", "commands", "counts", "totals"}));
  const json out = json::parse(text);
  EXPECT_EQ(out["tool"], json::parse(R"({"name": "diagsnap-collector", "version": "0.1.0"})"));
  EXPECT_EQ(out["started"], "2026-06-16T04:26:40Z");
  EXPECT_EQ(out["ended"], "2026-06-16T04:27:07.12Z");
  EXPECT_EQ(out["elapsed_seconds"], 27.123);
  EXPECT_EQ(out["outcome"], "complete");
  EXPECT_EQ(out["exit_status"], 0);
  EXPECT_EQ(out["cluster"],
            json::parse(R"({"context": "prod", "server": "https://10.0.0.1:6443", "client_version": "v1.32.4"})"));
  EXPECT_EQ(out["settings"], json::parse(R"({"namespaces": "ns1,ns2", "noclean": false, "parallel": 8})"));
  EXPECT_EQ(out["counts"], json::parse(R"({"namespaces": 2, "pods": 3, "containers": 5, "snapshots": 1,
      "commands": {"ok": 0, "failed": 0, "timed-out": 0, "cancelled": 0, "nothing-found": 0, "skipped": 0}})"));
  EXPECT_EQ(out["totals"], json::parse(R"({"namespaces": 2, "pods": 4, "containers": 7})"));
}

TEST(StatusJson, UnpinnedRunHasANullCluster) {
  StatusRecord record = Sample();
  record.outcome = RunOutcome::Interrupted;
  record.exitStatus = 130;
  const json out = json::parse(StatusJson(record));
  // The cluster key is still present, with null as its value.
  EXPECT_TRUE(out["cluster"].is_null());
  EXPECT_EQ(out["outcome"], "interrupted");
  EXPECT_EQ(out["exit_status"], 130);
}

TEST(StatusJson, CommandsKeepTheirOrderAndAreCountedByResult) {
  StatusRecord record = Sample();
  CommandRecord failed = Entry("kubectl logs -n ns1 pod-a -c c1 > './x/c1.log'", CommandResultKind::Failed);
  failed.exit_status = 1;
  failed.stderr_tail = "Error from server (Forbidden): pods \"pod-a\" is forbidden\n";
  failed.output_file = "ns1/pod-a/c1/c1.log";
  CommandRecord timedOut = Entry("kubectl version", CommandResultKind::TimedOut);
  timedOut.signal = 9;
  CommandRecord none = Entry("kubectl exec -i -n ns1 pod-a -c c1 -- ls -1 /shared/core | grep -v corepxmpipe",
                            CommandResultKind::NothingFound);
  none.exit_status = 1;
  CommandRecord skipped = Entry("kubectl get nodes --template x", CommandResultKind::Skipped);
  skipped.seconds = 0;
  record.commands = {failed, timedOut, none, Entry("kubectl get pods", CommandResultKind::Ok), skipped};

  const json out = json::parse(StatusJson(record));
  ASSERT_EQ(out["commands"].size(), 5u);
  EXPECT_EQ(out["commands"][0], json::parse(R"({"line": "kubectl logs -n ns1 pod-a -c c1 > './x/c1.log'",
      "task": "ns1/pod-a", "started": "2026-06-16T04:26:40.5Z", "seconds": 1.25, "result": "failed",
      "exit_status": 1, "stderr": "Error from server (Forbidden): pods \"pod-a\" is forbidden\n",
      "file": "ns1/pod-a/c1/c1.log"})"));
  EXPECT_EQ(out["commands"][1]["result"], "timed-out");
  EXPECT_EQ(out["commands"][1]["signal"], "SIGKILL");
  EXPECT_FALSE(out["commands"][1].contains("exit_status"));
  EXPECT_EQ(out["commands"][2]["result"], "nothing-found");
  EXPECT_EQ(out["commands"][3]["result"], "ok");
  // Never run: neither an exit status nor a signal, and nothing said.
  EXPECT_EQ(out["commands"][4], json::parse(R"({"line": "kubectl get nodes --template x", "task": "ns1/pod-a",
      "started": "2026-06-16T04:26:40.5Z", "seconds": 0, "result": "skipped", "stderr": ""})"));
  EXPECT_EQ(out["counts"]["commands"], json::parse(R"({"ok": 1, "failed": 1, "timed-out": 1, "cancelled": 0,
      "nothing-found": 1, "skipped": 1})"));
}

TEST(StatusJson, BytesThatAreNotUtf8AreReplacedAndStderrKeepsItsEnd) {
  StatusRecord record = Sample();
  CommandRecord entry = Entry("kubectl get pod '\xff'", CommandResultKind::Failed);
  // The text is 5011 bytes long and the cut falls among the one-byte letters, so no character is
  // split and exactly kStderrKept bytes remain.
  entry.stderr_tail = std::string(5000, 'a') + "\xc3\xa9 the end\n";
  record.commands = {entry};
  const json out = json::parse(StatusJson(record));  // parse throws on text that is not UTF-8
  // The single bad byte becomes U+FFFD, which takes three bytes in UTF-8.
  EXPECT_EQ(out["commands"][0]["line"], "kubectl get pod '\xef\xbf\xbd'");
  const std::string kept = out["commands"][0]["stderr"];
  EXPECT_EQ(kept.size(), kStderrKept);
  EXPECT_TRUE(kept.ends_with("\xc3\xa9 the end\n"));
}

TEST(Utf8SafeTail, NeverStartsInsideASequence) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  struct Case {
    std::string text;
    size_t limit;
    std::string tail;
  };
  // The tail may be shorter than the limit, because continuation bytes at its start are dropped. A
  // UTF-8 character has at most three of them, so dropping stops there: in the last row the final
  // five bytes are four \x80 and an x, and one \x80 stays.
  const Case cases[] = {
      {"abc", 10, "abc"},
      {"abcdef", 3, "def"},
      {"a" + euro, 3, euro},
      {"a" + euro, 2, ""},       // both bytes kept would start inside the euro sign
      {euro + euro, 4, euro},    // one continuation byte dropped
      {"\x80\x80\x80\x80\x80x", 5, "\x80x"},  // not UTF-8 at all: at most three bytes dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8SafeTail(c.text, c.limit), c.tail) << c.text << " / " << c.limit;
  }
}

}  // namespace
}  // namespace diagsnap
