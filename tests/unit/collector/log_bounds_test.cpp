// The log bounds in a traversal: the window words on every logs line, and the
// cut of each landed log to --max-log-size, entered on its command's record.

#include "collector/log_bounds.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "collector/log_window.h"
#include "collector/redaction.h"
#include "tests/unit/collector/fake_client_harness.h"

namespace diagsnap::testing {
namespace {

using nlohmann::json;

// Passes the option texts through SettleLogWindow instead of filling the window by hand, so a test
// gets the same checked values. A refused window marks the test as failed but still returns
// settings with default bounds, since a fatal assertion cannot be used in a function that returns
// a value.
Settings WithBounds(const LogWindowArgs& args) {
  Settings settings;
  auto window = SettleLogWindow(args);
  EXPECT_TRUE(window.has_value()) << window.error();
  if (window) settings.LogBounds = *window;
  return settings;
}

// count lines of exactly width bytes each, the newline included, numbered from 1.
std::string Lines(int count, size_t width, const std::string& tag) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    std::string line = tag + " line " + std::to_string(i) + " ";
    // Leaves one byte for the newline. The resize pads a short line with dots but would also cut a
    // long one, so width must leave room for the tag and the number: with 1000, the line gets 999
    // bytes and then the newline.
    line.resize(width - 1, '.');
    text += line + "\n";
  }
  return text;
}

// Returns the first record whose line starts with the given text, or null. The start must be long
// enough to tell similar commands apart, and the pointer is valid only while the caller's vector
// lives unchanged.
const CommandRecord* RecordOf(const std::vector<CommandRecord>& records, const std::string& start) {
  for (const CommandRecord& record : records) {
    if (record.line.starts_with(start)) return &record;
  }
  return nullptr;
}

class LogBoundsTest : public FakeClientTest {};

// A pod whose YAML names an init container that restarted and a container that
// restarted: current, previous and init-container logs alike get the words, after
// "-c <c>" and "--previous", before the redirect.
TEST_F(LogBoundsTest, EveryLogsLineGetsTheWindowWords) {
  // The restart counts are what call for the --previous lines. The fixture gives setup no previous
  // log, so for that one only the request is checked and not the file.
  UseFixture(R"json({
    "namespaces": {"ns1": {"pods": {"pod-a": {
      "containers": {"app": {"restarts": 1, "log": "a1\na2\na3\n", "previous_log": "p1\np2\np3\n"}},
      "init_containers": {"setup": {"restarts": 1, "log": "s1\ns2\ns3\n"}}}}}}
  })json");
  auto op = Operator("ns1", WithBounds({.since = "2h", .tail = "2"}));
  const TraversalResult run = Capture(*op, [&] { op->HandlePod("ns1", "pod-a"); });
  EXPECT_EQ(run.Unexpected(), "");

  const Argv window = {"--since=2h", "--tail=2"};
  std::vector<Argv> expected;
  for (Argv line : std::vector<Argv>{{"logs", "-n", "ns1", "pod-a", "-c", "app"},
                                     {"logs", "-n", "ns1", "pod-a", "-c", "app", "--previous"},
                                     {"logs", "-n", "ns1", "pod-a", "-c", "setup"},
                                     {"logs", "-n", "ns1", "pod-a", "-c", "setup", "--previous"}}) {
    line.insert(line.end(), window.begin(), window.end());
    // Whole calls are compared, so a window word that is missing, extra or out of place gives a
    // count of 0, and a log fetched twice gives 2.
    EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), line), 1) << ::testing::PrintToString(line);
  }
  EXPECT_EQ(run.CountCalls({"logs"}), 4);
  EXPECT_EQ(run.CountCalls({"--tail=2"}), 4);  // on logs lines only
  // No size cap is set in this test, so the loss of the first of three lines comes from the tail
  // of 2 and not from the collector's cut.
  EXPECT_EQ(run.File("ns1/pod-a/app/app.log"), "a2\na3\n");
  EXPECT_EQ(run.File("ns1/pod-a/app/app.previous.log"), "p2\np3\n");
  EXPECT_EQ(run.File("ns1/pod-a/setup/setup.log"), "s2\ns3\n");

  const std::vector<CommandRecord> records = op->Journal.Records();
  const CommandRecord* previous = RecordOf(records, "kubectl logs -n ns1 pod-a -c app --previous");
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(previous->line, "kubectl logs -n ns1 pod-a -c app --previous --since=2h --tail=2 > " + op->Tree.Root() +
                                "/ns1/pod-a/app/app.previous.log");
}

TEST_F(LogBoundsTest, MaxLogSizeKeepsTheNewestWholeLinesOfEachLog) {
  constexpr uint64_t kMiB = 1 << 20;
  // 1 MiB holds 1048 whole lines of 1000 bytes.
  const std::string big = Lines(1500, 1000, "big");
  // 1200 lines of 1000 bytes, of which 1048 fit, so 152 lines or 152,000 bytes go. The current log
  // has 1500 lines and loses 452,000 bytes.
  const std::string bigPrevious = Lines(1200, 1000, "old");
  // One and a half MiB in a single line: no line starts within the last MiB, so the cut has to
  // fall inside it. With the newline it drops 524,288 + 1 bytes.
  const std::string oneLine = std::string(kMiB + kMiB / 2, 'x') + "\n";
  json fixture;
  // Four containers, one for each outcome: cut at a line start, already small enough, cut inside a
  // line, and refused. Only big has restarted, which adds its previous log as the fifth logs call.
  fixture["namespaces"]["ns1"]["pods"]["pod-a"]["containers"] = {
      {"big", {{"log", big}, {"restarts", 1}, {"previous_log", bigPrevious}}},
      {"small", {{"log", "a\nb\n"}}},
      {"oneline", {{"log", oneLine}}},
      {"linked", {{"log", big}}},
  };
  UseFixture(fixture.dump());
  auto op = Operator("ns1", WithBounds({.maxLogSize = "1"}));
  // A log that lands through a symbolic link is refused by the cut and stays as collected.
  const fs::path linkedDir = fs::path(op->Tree.Root()) / "ns1/pod-a/linked";
  fs::create_directories(linkedDir);
  const fs::path elsewhere = root_ / "elsewhere.log";
  // The link is planted before the run and its target does not exist yet. The shell's redirection
  // follows the link and creates the target, so the log is collected there in full before the cut
  // looks at the path.
  fs::create_symlink(elsewhere, linkedDir / "linked.log");

  const TraversalResult run = Capture(*op, [&] { op->HandlePod("ns1", "pod-a"); });
  EXPECT_EQ(run.Unexpected(), "");
  EXPECT_EQ(run.CountCalls({"logs"}), 5);
  EXPECT_EQ(run.FirstCall({"--max-log-size=1"}), -1);  // the cap is the collector's, not the client's

  EXPECT_EQ(run.File("ns1/pod-a/big/big.log"), big.substr(big.size() - 1048 * 1000));
  EXPECT_EQ(run.File("ns1/pod-a/big/big.previous.log"), bigPrevious.substr(bigPrevious.size() - 1048 * 1000));
  EXPECT_EQ(run.File("ns1/pod-a/small/small.log"), "a\nb\n");
  EXPECT_EQ(run.File("ns1/pod-a/oneline/oneline.log"), oneLine.substr(oneLine.size() - kMiB));
  // The target keeps all 1,500,000 bytes, though it is over the cap: a refused cut must not reach
  // through the link.
  EXPECT_EQ(ReadFile(elsewhere), big);

  // The journal's records, and so the status record, carry what each cut dropped.
  const std::vector<CommandRecord> records = op->Journal.Records();
  const std::string logs = "kubectl logs -n ns1 pod-a -c ";
  struct Expected {
    std::string container;
    // No value means that nothing was cut, which is how both the small log and the refused one are
    // recorded.
    std::optional<uint64_t> dropped;
  };
  // The text after the container name separates the two records of big, which a search for "big"
  // alone could confuse. The ">" follows the name directly because this test sets no since or tail
  // words.
  for (const Expected& e : std::vector<Expected>{{"big --previous", 152'000},
                                                 {"big >", 452'000},
                                                 {"oneline", kMiB / 2 + 1},
                                                 {"small", std::nullopt},
                                                 {"linked", std::nullopt}}) {
    const CommandRecord* record = RecordOf(records, logs + e.container);
    ASSERT_NE(record, nullptr) << e.container;
    EXPECT_EQ(record->truncated_bytes, e.dropped) << e.container;
  }
  const json status = json::parse(StatusJson(op->BuildStatusRecord(RunOutcome::Complete, 0)));
  std::vector<uint64_t> truncated;
  for (const json& command : status["commands"]) {
    if (command.contains("truncated_bytes")) truncated.push_back(command["truncated_bytes"]);
  }
  // Sorted so that the comparison does not depend on the order of the commands in the record.
  // Exactly three values also shows that the uncut logs carry no such key.
  std::sort(truncated.begin(), truncated.end());
  EXPECT_EQ(truncated, (std::vector<uint64_t>{152'000, 452'000, kMiB / 2 + 1}));

  EXPECT_TRUE(run.HasEntry("INFO",
                           "The log of ns1/pod-a/oneline ends in a line longer than 1 MiB: only that line's last "
                           "part is kept"));
  EXPECT_TRUE(run.HasEntry("ERROR", "Error on cutting log of ns1/pod-a/linked to 1 MiB, kept as collected: cannot cut " +
                                        (linkedDir / "linked.log").string() + ": it is a symbolic link"));
  EXPECT_TRUE(run.HasEntry("DEBUG", "Cut previous log of ns1/pod-a/big to its newest 1048000 bytes: 152000 bytes "
                                    "dropped"));
  // A log within the cap must not be reported as cut.
  EXPECT_EQ(run.console.find("Cut log of ns1/pod-a/small"), std::string::npos);
  EXPECT_NE(run.File("diagsnap.log").find("\tDEBUG:\tCut log of ns1/pod-a/big to its newest 1048000 bytes: "
                                          "452000 bytes dropped\n"),
            std::string::npos);

  // The sum is 152,000 + 524,289 + 452,000 = 1,128,289 bytes over three logs; the small and the
  // linked log count neither as logs nor as bytes.
  EXPECT_EQ(LogCutSummary(records, op->settings.LogBounds),
            "Cut 3 logs to their newest 1 MiB, saving " + std::to_string(152'000 + kMiB / 2 + 1 + 452'000) + " bytes");
}

// A mask can be longer than what it hides: a log cut to the cap as it landed
// and then redacted is over the cap again, and is cut once more.
TEST_F(LogBoundsTest, ARedactedLogStaysWithinTheCap) {
  constexpr uint64_t kMiB = 1 << 20;
  std::string secrets;  // 1.25 MiB of lines of 16 bytes, each with a password of 6
  for (int i = 0; secrets.size() < kMiB + kMiB / 4; ++i) secrets += fmt::format("password={:06}\n", i);
  json fixture;
  fixture["namespaces"]["ns1"]["pods"]["pod-a"]["containers"] = {{"app", {{"log", secrets}}},
                                                                 {"calm", {{"log", "no secret\n"}}}};
  UseFixture(fixture.dump());
  Settings settings = WithBounds({.maxLogSize = "1"});
  settings.Redact = true;
  ASSERT_TRUE(SettleRedaction(settings, false));
  auto op = Operator("ns1", settings);
  Capture(*op, [&] { op->HandlePod("ns1", "pod-a"); });
  const uint64_t landed = secrets.size() - kMiB;  // whole lines of 16 bytes fill the MiB exactly

  const TraversalResult redacted = Capture(*op, [&] { op->RedactResults(); });
  const std::string log = redacted.File("ns1/pod-a/app/app.log");
  EXPECT_LE(log.size(), kMiB);
  EXPECT_GT(log.size(), kMiB - 20);  // whole lines of 20 bytes ("password=[REDACTED]")
  EXPECT_TRUE(log.starts_with("password=[REDACTED]\n"));
  EXPECT_EQ(log.find("password=0"), std::string::npos);
  EXPECT_EQ(redacted.File("ns1/pod-a/calm/calm.log"), "no secret\n");

  const CommandRecord* record = RecordOf(op->Journal.Records(), "kubectl logs -n ns1 pod-a -c app");
  ASSERT_NE(record, nullptr);
  // Dropped at landing, then the redacted lines that did not fit: together the
  // lines beyond the newest ones that fit once masked, at the sizes each cut saw.
  const uint64_t kept = log.size() / 20;
  EXPECT_EQ(*record->truncated_bytes, landed + (kMiB / 16 - kept) * 20);
  EXPECT_TRUE(redacted.HasEntry("DEBUG", fmt::format("Cut redacted log ns1/pod-a/app/app.log to its newest {} bytes: "
                                                     "{} bytes dropped",
                                                     log.size(), (kMiB / 16 - kept) * 20)));
}

// The summary depends only on the records that carry a dropped size, and the window supplies just
// the figure in the text. With none there is no summary at all, and one cut or several changes the
// wording between "1 log to its" and "2 logs to their".
TEST(LogCutSummary, OnlyWhenALogWasCut) {
  LogWindow window;
  window.maxLogMebibytes = 5;
  CommandRecord cut;
  cut.truncated_bytes = 10;
  const CommandRecord plain;
  EXPECT_EQ(LogCutSummary({plain, plain}, window), std::nullopt);
  EXPECT_EQ(LogCutSummary({}, window), std::nullopt);
  EXPECT_EQ(LogCutSummary({plain, cut}, window), "Cut 1 log to its newest 5 MiB, saving 10 bytes");
  EXPECT_EQ(LogCutSummary({cut, plain, cut}, window), "Cut 2 logs to their newest 5 MiB, saving 20 bytes");
}

}  // namespace
}  // namespace diagsnap::testing
