// The command lines the runner hands to /bin/sh. A fake "kubectl" first on PATH
// prints each argument it receives followed by "|" and fails, so the runner's
// DEBUG entry shows both the exact line and how the shell split it into words.

#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

namespace diagsnap {
namespace {

using namespace testing_support;

// Checks the text handed to the shell, the words the client receives, and the result entry and
// time limit of a command. The fixture puts a script in place of the client and runs real shell
// commands through op_; each call returns a record and writes an entry, which TakeLog hands out
// piece by piece. The tests outside the fixture start no shell: they pass in a FakeRunner that
// answers with a prepared record and keeps the lines and options it was given.
class RunnerTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so PATH already names bin before the directory exists. The
  // script must be in place before the first client command.
  void SetUp() override {
    std::filesystem::create_directory(tmp_.path() / "bin");
    WriteExecutable(tmp_.path() / "bin" / "kubectl",
                    "#!/bin/sh\nfor w in \"$@\"; do printf '%s|' \"$w\"; done\nexit 3\n");
    PrepareWorkDir(op_);
  }

  static Settings WithKubectl(Settings settings = Settings{}) {
    settings.ClientOption = "kubectl";
    return settings;
  }
  // Word adds its text unquoted, so "-c app" reaches the client as two arguments.
  static ShellLine Words(std::string_view fixed) { return ShellLine().Word(fixed); }

  // The log file's entries since the last call, stamps removed.
  std::string TakeLog() {
    // Stamps are removed from the whole log before it is cut, because seen_ counts characters of
    // the stripped text. Applied to the raw file, the same offset would land in the wrong place.
    const std::string all = WithoutStamps(LogFileOf(op_));
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

  // The order of these members matters: path_ and op_ are built from the directory of tmp_, and
  // destruction in reverse order ends them before it.
  TempDir tmp_;
  ScopedPathPrefix path_{(tmp_.path() / "bin").string()};
  ContainerMonitorOperator op_{InDirectory(tmp_.str(), WithKubectl())};
  size_t seen_ = 0;
};

TEST_F(RunnerTest, ComposedClientLines) {
  using Op = ContainerMonitorOperator;
  const std::string w = "W";
  struct Case {
    std::string name;
    // Held as a function so that the command runs inside the loop, right before its log entry is
    // taken, and not while the table is built.
    std::function<CommandRecord(Op&)> call;
    std::string line;    // as handed to the shell
    std::string words;   // as the client received them
  };
  // An empty namespace or name drops its argument, and white space around a name is trimmed, so "
  // ns1 " is passed as ns1. Values with special characters go into single quotes, where an inner
  // quote closes, is escaped and reopens: c'1 is written 'c'\''1' and arrives as c'1.
  const Case cases[] = {
      {"run with everything", [](Op& o) { return o.K8sExecRun(Words("logs"), "ns1", "pod-a", Words("-c app"), {}); },
       "kubectl logs -n ns1 pod-a -c app", "logs|-n|ns1|pod-a|-c|app|"},
      {"run without namespace or name",
       [](Op& o) { return o.K8sExecRun(Words("cluster-info dump"), "", "", Words("--all"), {}); },
       "kubectl cluster-info dump --all",
       "cluster-info|dump|--all|"},
      {"run with verb only", [](Op& o) { return o.K8sExecRun(Words("get pods"), "", "", {}, {}); }, "kubectl get pods",
       "get|pods|"},
      {"run with a namespace holding a space",
       [](Op& o) { return o.K8sExecRun(Words("get pod"), "my ns", "pod-a", {}, {}); },
       "kubectl get pod -n 'my ns' pod-a", "get|pod|-n|my ns|pod-a|"},
      {"run trims names", [](Op& o) { return o.K8sExecRun(Words("get pod"), " ns1 ", "\tpod-a\n", {}, {}); },
       "kubectl get pod -n ns1 pod-a", "get|pod|-n|ns1|pod-a|"},
      {"exec", [](Op& o) { return o.K8sExec({"ns1", "pod-a", "app"}, Words("ls -l /shared/core"), {}); },
       "kubectl exec -i -n ns1 pod-a -c app -- ls -l /shared/core", "exec|-i|-n|ns1|pod-a|-c|app|--|ls|-l|/shared/core|"},
      {"exec with hostile names",
       [](Op& o) { return o.K8sExec({"ns;touch X", "pod$(touch X)", "c'1"}, Words("ls"), {}); },
       "kubectl exec -i -n 'ns;touch X' 'pod$(touch X)' -c 'c'\\''1' -- ls",
       "exec|-i|-n|ns;touch X|pod$(touch X)|-c|c'1|--|ls|"},
      {"cp",
       [](Op& o) { return o.K8sCp("ns1", "pod-a:/tmp/diagsnap.tar.gz", "W/ns1/pod-a/app/diagsnap.tar.gz", "app", {}); },
       "kubectl cp -n ns1 pod-a:/tmp/diagsnap.tar.gz W/ns1/pod-a/app/diagsnap.tar.gz -c app",
       "cp|-n|ns1|pod-a:/tmp/diagsnap.tar.gz|W/ns1/pod-a/app/diagsnap.tar.gz|-c|app|"},
      {"cp without namespace, destination with a space",
       [](Op& o) { return o.K8sCp("", "p:/f", "W/a b/f", "`c`", {}); }, "kubectl cp p:/f 'W/a b/f' -c '`c`'",
       "cp|p:/f|W/a b/f|-c|`c`|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandRecord result = c.call(op_);
    // The script prints its arguments before it exits with 3, so every row is a failed command
    // whose output still holds the words.
    EXPECT_EQ(result.output, c.words);
    EXPECT_EQ(result.Reason(), "exit status 3");
    // The result line of every client command goes to the log file.
    EXPECT_EQ(TakeLog(), "DEBUG:\tError: command: " + c.line + ", resultCode: " + c.words + ", error: exit status 3\n");
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "X"));
}

TEST_F(RunnerTest, RedirectionInTheExtraTextActsLocally) {
  const std::string target = op_.Tree.Root() + "/app.log";
  // The redirection is carried out by the local shell. The client does not see it as an argument,
  // and what it prints goes to the file, which leaves the record's output empty.
  const CommandRecord result = op_.K8sExecRun(Words("logs"), "ns1", "pod-a", Words("-c app").To(target), {});
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(ReadFile(target), "logs|-n|ns1|pod-a|-c|app|");
}

TEST_F(RunnerTest, LocalExecResultEntries) {
  struct Case {
    std::vector<std::string> words;
    std::string output;
    std::optional<std::string> error;
    std::string entry;
  };
  // The entry adds a line break of its own after the output, so printing "a\n" ends in two. What a
  // command writes to stderr shows up neither in the output nor in the entry. A command ended by a
  // signal is reported by the signal and not by an exit status, and the x it printed before is
  // kept.
  const Case cases[] = {
      {{"printf", "'a\\n'"}, "a\n", std::nullopt, "DEBUG:\tResult code: a\n\n"},
      {{"true"}, "", std::nullopt, "DEBUG:\tResult code: \n"},
      {{"echo only-stderr >&2;", "exit 3"}, "", "exit status 3",
       "DEBUG:\tError: command: echo only-stderr >&2; exit 3, resultCode: , error: exit status 3\n"},
      {{"printf", "x;", "kill -9 $$"}, "x", "signal: killed",
       "DEBUG:\tError: command: printf x; kill -9 $$, resultCode: x, error: signal: killed\n"},
      {{"printf", "", "'%s'", "y"}, "y", std::nullopt, "DEBUG:\tResult code: y\n"},  // "printf  '%s' y"
  };
  for (const auto& c : cases) {
    ShellLine line;
    // Clauses are joined by blanks without quoting, so the quotes, semicolons and $$ in the table
    // are read by the shell.
    for (const std::string& word : c.words) line.Clause(word);
    SCOPED_TRACE(line.Text());
    const CommandRecord result = op_.LocalExec(line, true);
    EXPECT_EQ(result.output, c.output);
    // Success is mapped to nullopt, which keeps it apart from a failure whose reason is empty.
    EXPECT_EQ(result.ok() ? std::nullopt : std::optional<std::string>(result.Reason()), c.error);
    EXPECT_EQ(TakeLog(), c.entry);
  }
}

TEST_F(RunnerTest, LocalExecKeepsEntriesOffTheFileWhenAsked) {
  Settings settings = WithKubectl();
  settings.DebugLog = true;
  ContainerMonitorOperator op(InDirectory(tmp_.str() + "/other", settings));
  std::filesystem::create_directories(op.Tree.Root());
  ::testing::internal::CaptureStdout();
  // The empty word leaves one more blank between two words, which the shell ignores. Value quotes
  // the path, so the two blanks inside it survive into the directory's name.
  op.LocalExec(ShellLine().Word("mkdir").Word("").Word("-p").Value(op.Tree.Root() + "/two  spaces"), false);
  const std::string console = WithoutStamps(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(console, "DEBUG:\tResult code: \n");
  EXPECT_TRUE(std::filesystem::is_directory(op.Tree.Root() + "/two  spaces"));
  // The second argument was false, so the entry went to the console alone and the log file was not
  // even created.
  EXPECT_FALSE(std::filesystem::exists(op.Tree.RunLog()));
}

// How the runner's record reaches the result line: a command ended by its limit
// or by a cancel fails with that reason; output beyond the cap is announced.
TEST(RunnerResultLine, ReasonsAndTheCutMarker) {
  struct Case {
    std::string name;
    CommandRecord record;
    std::string entry;
  };
  const auto record = [](CommandResultKind result, std::string output, uint64_t dropped, int64_t limit) {
    CommandRecord r;
    r.result = result;
    r.output = std::move(output);
    r.output_dropped = dropped;
    r.timeout_seconds = limit;
    return r;
  };
  // The time in the reason comes from the record, here 7 s, while a cancelled command shows no
  // time although its record holds 900. The marker counts the bytes that were kept and adds the
  // number dropped: "0123" gives 4, and 96 more are reported.
  const Case cases[] = {
      {"timed out", record(CommandResultKind::TimedOut, "part", 0, 7),
       "DEBUG:\tError: command: kubectl logs x, resultCode: part, error: timed out after 7 s\n"},
      {"cancelled", record(CommandResultKind::Cancelled, "", 0, 900),
       "DEBUG:\tError: command: kubectl logs x, resultCode: , error: cancelled\n"},
      {"cut", record(CommandResultKind::Ok, "0123", 96, 0),
       "DEBUG:\tResult code: 0123\n[output cut after 4 bytes: 96 more bytes dropped]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Settings settings;
    settings.CommandTimeout = 7;
    // The fake returns the row's record whatever line it is given, so the row tests only what is
    // made of that record.
    auto fake = std::make_shared<FakeRunner>([&](const std::string&, const RunOptions&) { return c.record; });
    ContainerMonitorOperator op(InDirectory(tmp.str(), settings), Runners{fake, nullptr});
    PrepareWorkDir(op);
    const CommandRecord result = op.LocalExec(ShellLine().Word("kubectl logs x"), true);
    EXPECT_EQ(result.output, c.record.output);  // the marker is for the log, not for the caller
    EXPECT_EQ(WithoutStamps(LogFileOf(op)), c.entry);
    EXPECT_EQ(fake->Options().at(0).timeout_seconds, 7);  // the run's limit where the caller set none
  }
}

// The snapshot tool keeps its own per-container limit (-gt); its exec must outlast it.
TEST(RunnerTimeLimits, TheToolGetsItsGlobalTimeoutAndTwoMinutes) {
  struct Case {
    int64_t commandTimeout;
    std::string globalTimeout;
    int64_t limit;
  };
  // The expected limit is the larger of the command limit and the tool's timeout plus 120 s: 1000
  // gives 1120, which beats 900, but 60 gives 180, which does not. A command limit of 0 stays 0.
  // An empty timeout or one that is no number, such as x, changes nothing, and " 30 " is read as
  // 30 and gives 150.
  const Case cases[] = {
      {900, "", 900}, {900, "1000", 1120}, {900, "60", 900}, {0, "1000", 0}, {10, "x", 10}, {10, " 30 ", 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.globalTimeout);
    TempDir tmp;
    Settings settings;
    settings.CommandTimeout = c.commandTimeout;
    settings.GlobalTimeout = c.globalTimeout;
    settings.ClientOption = "kubectl";
    auto fake = std::make_shared<FakeRunner>(
        [](const std::string&, const RunOptions&) { return Answered(CommandResultKind::Ok); });
    ContainerMonitorOperator op(InDirectory(tmp.str(), settings), Runners{fake, nullptr});
    PrepareWorkDir(op);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(op.RunSnapshotTool({"ns1", "pod-a", "app"}));
    ::testing::internal::GetCapturedStdout();
    // One command is expected for the container, and stopping here on another count keeps the
    // indexed reads below within range.
    ASSERT_EQ(fake->Options().size(), 1u);
    EXPECT_EQ(fake->Options()[0].timeout_seconds, c.limit);
    EXPECT_NE(fake->Lines()[0].find("/usr/bin/diagsnap-collect"), std::string::npos);
  }
}

}  // namespace
}  // namespace diagsnap
