/*
 * Turns settings into the collector's argument list, then runs small shell scripts to see how a
 * run is started, logged and reported. The argument tests compare plain lists; the others work in
 * a scratch directory, where the fake script leaves a record file beside itself that recordedLines
 * reads back. The runCollector tests also make that directory the working directory, since the old
 * archive and the package path are looked for there. Output is captured around each run, and a
 * capture has to be fetched before the next one of the same stream can start.
 */
#include "wrapper/launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace diagsnap::wrapper::testing;

// Sets the script and the namespaces only, so the remaining fields keep the values ExecConfig
// gives them. The first row of the table below pins those down: debug and verbose are on and no
// other option is passed.
ExecConfig defaults(const std::string& script = "c.sh", const std::string& namespaces = "ns1,ns2") {
  ExecConfig c;
  c.ScriptFile = script;
  c.Namespaces = namespaces;
  return c;
}

// Whole lists are compared, so a missing, an extra or a misplaced argument fails the row. The
// order is part of what is checked.
TEST(CollectorArguments, FollowTheSettingsInTheirOrder) {
  struct Case {
    const char* label;
    std::function<void(ExecConfig&)> change;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"defaults", [](ExecConfig&) {}, {"c.sh", "--namespaces=ns1,ns2", "--debug", "--verbose"}},
      {"debug and verbose off",
       [](ExecConfig& c) { c.Debug = c.Verbose = false; },
       {"c.sh", "--namespaces=ns1,ns2"}},
      {"everything changed",
       [](ExecConfig& c) {
         // Debug and verbose stay on here and still come after all that is changed, behind
         // --noclean.
         c.MaxFileSize = "100";
         c.LocalTimeout = "30";
         c.GlobalTimeout = "600";
         c.SESQPort = "26379";
         c.OC = c.PrivateKeys = c.NoClean = true;
       },
       {"c.sh", "--namespaces=ns1,ns2", "--max-file-size=100", "--lt=30", "--gt=600", "--sesq-port=26379", "--oc",
        "--private-keys", "--noclean", "--debug", "--verbose"}},
      {"defaults compared as text",
       [](ExecConfig& c) {
         // No number is parsed: a leading zero makes the text differ from the default, so the
         // option is passed with the zero kept, as in --max-file-size=0500.
         c.MaxFileSize = "0500";
         c.SESQPort = "026380";
       },
       {"c.sh", "--namespaces=ns1,ns2", "--max-file-size=0500", "--sesq-port=026380", "--debug", "--verbose"}},
      {"empty size is passed, empty namespaces are not",
       [](ExecConfig& c) {
         // The two empty texts are treated differently: an empty size differs from its default and
         // gives "--max-file-size=", while empty namespaces drop their option altogether.
         c.MaxFileSize = "";
         c.Namespaces = "";
         c.Debug = c.Verbose = false;
       },
       {"c.sh", "--max-file-size="}},
      {"kubectl off changes nothing", [](ExecConfig& c) { c.Kubectl = false; },
       {"c.sh", "--namespaces=ns1,ns2", "--debug", "--verbose"}},
      {"parallel comes last", [](ExecConfig& c) { c.Parallel = "4"; },
       {"c.sh", "--namespaces=ns1,ns2", "--debug", "--verbose", "--parallel=4"}},
      {"time limits and cluster choice after parallel",
       [](ExecConfig& c) {
         // These come after --parallel. The space in "prod east" stays inside one argument, with
         // no quotes added.
         c.Parallel = "2";
         c.CommandTimeout = "60";
         c.RunTimeout = "600";
         c.Context = "prod east";
         c.Kubeconfig = "/k/config";
       },
       {"c.sh", "--namespaces=ns1,ns2", "--debug", "--verbose", "--parallel=2", "--command-timeout=60",
        "--run-timeout=600", "--context=prod east", "--kubeconfig=/k/config"}},
      {"each of them alone", [](ExecConfig& c) { c.RunTimeout = "30"; },
       {"c.sh", "--namespaces=ns1,ns2", "--debug", "--verbose", "--run-timeout=30"}},
      {"log bounds last, as typed",
       [](ExecConfig& c) {
         // Set here in another order than expected below: the order of the list is that of
         // collectorArguments, not of the assignments. Since and SinceTime may both be set, and
         // both are then passed.
         c.Kubeconfig = "/k/config";
         c.MaxLogSize = "1";
         c.Tail = "0100";
         c.SinceTime = "2026-12-16T10:00:00Z";
         c.Since = "2h";
       },
       {"c.sh", "--namespaces=ns1,ns2", "--debug", "--verbose", "--kubeconfig=/k/config", "--since=2h",
        "--since-time=2026-12-16T10:00:00Z", "--tail=0100", "--max-log-size=1"}},
      {"log bounds given empty are passed empty",
       [](ExecConfig& c) {
         // Given empty is not the same as not given: the rows above that leave these fields alone
         // get no --since or --tail, while an empty text gives "--since=". The fields must keep
         // the two apart.
         c.Tail = "";
         c.Since = "";
       },
       {"c.sh", "--namespaces=ns1,ns2", "--debug", "--verbose", "--since=", "--tail="}},
  };
  for (const Case& c : cases) {
    ExecConfig config = defaults();
    c.change(config);
    EXPECT_EQ(config.collectorArguments(), c.expected) << c.label;
  }
}

TEST(DeleteFile, RemovesWhateverIsThere) {
  ScratchDir scratch;
  writeFile(scratch / "file.tar.gz", "old");
  // A directory with content under an archive's name, so the removal has to be recursive.
  writeFile(scratch / "tree.tar.gz/inner/f", "old");
  writeFile(scratch / "kept", "target of a link");
  // The link itself has to go and its target has to stay, which the last check of this test
  // confirms.
  ASSERT_EQ(::symlink((scratch / "kept").c_str(), (scratch / "link.tar.gz").c_str()), 0);
  ASSERT_EQ(::symlink((scratch / "nowhere").c_str(), (scratch / "dangling.tar.gz").c_str()), 0);
  for (const char* name : {"file.tar.gz", "tree.tar.gz", "link.tar.gz", "dangling.tar.gz", "absent.tar.gz"}) {
    // The absent name must succeed too: the result says that nothing is left at the path, not that
    // something was removed.
    EXPECT_TRUE(deleteFile(scratch / name)) << name;
    EXPECT_FALSE(exists(scratch / name)) << name;
  }
  EXPECT_EQ(readFile(scratch / "kept"), "target of a link");
}

TEST(DeleteFile, LookUpFailureIsAnError) {
  ScratchDir scratch;
  writeFile(scratch / "plain", "");
  // A regular file stands where a directory is needed, so the look-up fails with "not a
  // directory". That is not the same as an absent file and must not count as success.
  auto result = deleteFile(scratch / "plain/diagsnap-packaging.tar.gz");
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("not a directory"));
}

// A collector script for tests: records whether a stale archive was still there
// and its argument list, then ends with the given status.
std::string fakeScript(const ScratchDir& scratch, int status, mode_t mode = 0755) {
  // The record goes beside the script, found through $0, but the stale archive is looked for in
  // the working directory. Each argument is printed on its own line, so one with spaces stays
  // whole. With an empty standard input "read" fails and adds no line; otherwise the extra line
  // breaks the exact lists the tests expect.
  const std::string path = scratch / "collector.sh";
  writeFile(path,
            "#!/bin/sh\n"
            "out=\"$(dirname \"$0\")/record\"\n"
            "if [ -e diagsnap-packaging.tar.gz ]; then echo stale; else echo clean; fi > \"$out\"\n"
            "printf '%s\\n' \"$0\" \"$@\" >> \"$out\"\n"
            "read line && echo \"stdin was not empty\" >> \"$out\"\n"
            "echo 'collector says hello'\n"
            "exit " + std::to_string(status) + "\n",
            mode);
  return path;
}

// The first line is "clean" or "stale", the second the script's own name, then one line for each
// argument.
std::vector<std::string> recordedLines(const ScratchDir& scratch) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(scratch / "record"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ExecuteCommand, RunsTheScriptDirectlyWithItsArguments) {
  ScratchDir scratch;
  const std::string script = fakeScript(scratch, 0);
  // The first element is the program's own name, as in argv. The space and the $(...) would be
  // split or expanded if a shell stood between, so finding them unchanged in the record shows that
  // none does.
  const std::vector<std::string> args = {script, "--namespaces=a b", "--x=$(touch pwned)", "--packaged-execution"};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto ran = executeCommand(script, args);
  const auto log = logMessages(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "collector says hello\n");  // shared, not captured
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_THAT(recordedLines(scratch), ElementsAre("clean", script, "--namespaces=a b", "--x=$(touch pwned)",
                                                  "--packaged-execution"));
  EXPECT_FALSE(exists(scratch / "pwned"));
  // The log joins the arguments with spaces and no quotes, so "--namespaces=a b" looks like two
  // there. Only the record shows where one argument ends.
  EXPECT_THAT(log, ElementsAre("Script is: " + script,
                               "Command is: [" + script + " --namespaces=a b --x=$(touch pwned) --packaged-execution]",
                               "Executing command: " + script +
                                   " --namespaces=a b --x=$(touch pwned) --packaged-execution"));
}

TEST(ExecuteCommand, FailuresAreErrors) {
  ScratchDir scratch;
  struct Case {
    const char* label;
    std::string script;
    const char* error;
  };
  writeFile(scratch / "exits3/collector.sh", "#!/bin/sh\nexit 3\n", 0755);
  // The script is valid but has no execute bit, so it fails at the start and not with a status of
  // its own.
  writeFile(scratch / "plain/collector.sh", "#!/bin/sh\nexit 0\n", 0644);
  // $$ is the shell's own process number, so the script ends by a signal and has no exit status;
  // the error names the signal instead.
  writeFile(scratch / "killed/collector.sh", "#!/bin/sh\nkill -KILL $$\n", 0755);
  const std::vector<Case> cases = {
      {"status 3", scratch / "exits3/collector.sh", "exit status 3"},
      {"not executable", scratch / "plain/collector.sh", "permission denied"},
      {"missing", scratch / "missing.sh", "no such file or directory"},
      {"a directory", scratch.path(), "permission denied"},
      {"killed", scratch / "killed/collector.sh", "signal: killed"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    auto ran = executeCommand(c.script, {c.script, "--packaged-execution"});
    ::testing::internal::GetCapturedStderr();
    // The capture is already closed here, because a failing ASSERT leaves the test at once and
    // would otherwise leave it open for the next one.
    ASSERT_FALSE(ran) << c.label;
    EXPECT_THAT(ran.error().text, HasSubstr(c.error)) << c.label;
  }
}

TEST(ExecuteCommand, BareNameIsNotLookedUpAlongThePath) {
  ScratchDir scratch;
  // An empty working directory makes sure that no file called "sh" lies there.
  WorkingDirectory cwd(scratch.path());
  ::testing::internal::CaptureStderr();
  auto ran = executeCommand("sh", {"sh", "-c", "exit 0"});  // /bin/sh exists, ./sh does not
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(ran);
  EXPECT_THAT(ran.error().text, HasSubstr("no such file or directory"));
}

// The order of the members matters: cwd is built from scratch.path(), and as members are destroyed
// in reverse, cwd goes while the directory still exists.
class RunCollectorTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  WorkingDirectory cwd{scratch.path()};
};

TEST_F(RunCollectorTest, ClearsTheOldArchiveRunsTheScriptAndGivesThePackagePath) {
  fakeScript(scratch, 0);
  // If this were still there when the script starts, the record would begin with "stale" instead
  // of "clean".
  writeFile(scratch / "diagsnap-packaging.tar.gz", "stale");
  ExecConfig config = defaults("./collector.sh");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto path = config.runCollector();
  const auto log = logMessages(::testing::internal::GetCapturedStderr());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(path) << path.error().line;
  // The fake script packs nothing, so the path is made from the working directory and the fixed
  // name, without the file having to exist.
  EXPECT_EQ(*path, scratch.path() + "/diagsnap-packaging.tar.gz");
  // The success line comes second, so it is printed only after the script has ended.
  EXPECT_EQ(out, "collector says hello\nScript is executed successfully.\n");
  // --packaged-execution is added by runCollector behind the list that collectorArguments gives.
  EXPECT_THAT(recordedLines(scratch), ElementsAre("clean", "./collector.sh", "--namespaces=ns1,ns2", "--debug",
                                                  "--verbose", "--packaged-execution"));
  EXPECT_THAT(log, ElementsAre("Initialize Script: ./collector.sh, for namespaces are: ns1,ns2",
                               "Script is: ./collector.sh",
                               "Command is: [./collector.sh --namespaces=ns1,ns2 --debug --verbose --packaged-execution]",
                               "Executing command: ./collector.sh --namespaces=ns1,ns2 --debug --verbose "
                               "--packaged-execution"));
}

TEST_F(RunCollectorTest, ParallelGoesJustBeforePackagedExecution) {
  fakeScript(scratch, 0);
  // A name without "./" works here because the script lies in the working directory.
  ExecConfig config = defaults("collector.sh", "ns1");
  config.Debug = false;
  config.Parallel = "3";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto path = config.runCollector();
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(path) << path.error().line;
  EXPECT_THAT(recordedLines(scratch),
              ElementsAre("clean", "collector.sh", "--namespaces=ns1", "--verbose", "--parallel=3",
                          "--packaged-execution"));
}

TEST_F(RunCollectorTest, FailingScriptEndsWithStatusTwoAndNoSuccessLine) {
  fakeScript(scratch, 3);
  ExecConfig config = defaults("./collector.sh");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto ran = config.Execute();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().line, "Error executing...");
  // The script's own status 3 is not handed on: the caller gets 2, and the 3 appears only in the
  // last log line.
  EXPECT_EQ(ran.error().status, 2);
  EXPECT_TRUE(ran.error().plain);
  EXPECT_EQ(out, "collector says hello\n");
  EXPECT_THAT(logMessages(err).back(), "Script failed: exit status 3");
}

}  // namespace
}  // namespace diagsnap::wrapper
