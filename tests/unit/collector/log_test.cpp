/*
 * Drives the log through operators set up in temporary directories, and once through a bare
 * RunLog, then checks the exact bytes that reach standard output and diagsnap.log. Tests that
 * write through an operator call PrepareWorkDir first and capture standard output just around the
 * calls under test. Where the time is not the subject, WithoutStamps reduces entries to fixed text
 * that can be compared whole. The last test checks that one time reading, CurrentTime, gives both
 * the run stamp and the work directory name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "test_support.h"

namespace diagsnap {
namespace {

using namespace testing_support;

TEST(Log, EntryFormatAndUtcStamp) {
  TempDir tmp;
  ContainerMonitorOperator op(InDirectory(tmp.str()));
  PrepareWorkDir(op);
  const CivilTime before = ToUtc(Now());
  ::testing::internal::CaptureStdout();
  op.Log("INFO", "hello\tworld", false);
  const std::string line = ::testing::internal::GetCapturedStdout();
  const CivilTime after = ToUtc(Now());

  std::smatch m;
  // The last stamp field has no leading zeros: 7 matches, 007 does not. regex_match must use up
  // the whole capture, so an extra entry or a missing newline fails as well.
  const std::regex format(R"(^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}):(0|[1-9]\d{0,8})\tINFO:\thello\tworld\n$)");
  ASSERT_TRUE(std::regex_match(line, m, format)) << line;
  // The stamp lies between two UTC readings taken around the call.
  const auto key = [](int64_t y, int mo, int d, int h, int mi, int s) {
    // Each part after the year gets two decimal digits, so integer order equals time order:
    // 2026/12/16 10:00:05 becomes 20261216100005. Fractions are left out, hence the inclusive
    // comparisons below.
    return ((((y * 100 + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + s;
  };
  const int64_t stamp = key(std::stoll(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                            std::stoi(m[6]));
  EXPECT_LE(key(before.year, before.month, before.day, before.hour, before.minute, before.second), stamp);
  EXPECT_GE(key(after.year, after.month, after.day, after.hour, after.minute, after.second), stamp);
}

TEST(Log, WhereEachEntryGoes) {
  struct Case {
    std::string level;
    bool debugLog;
    bool toFile;
    bool onConsole;
  };
  // Only the exact level DEBUG depends on DebugLog for the console; lower-case debug is printed
  // regardless. The file follows toFile alone, so a DEBUG entry can be in the file and absent from
  // the console.
  const Case cases[] = {
      {"INFO", false, false, true},   {"ERROR", false, true, true},  {"DEBUG", false, false, false},
      {"DEBUG", false, true, false},  {"DEBUG", true, false, true},  {"DEBUG", true, true, true},
      {"debug", false, false, true},  {"WARN", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level + (c.debugLog ? " debug" : "") + (c.toFile ? " file" : ""));
    TempDir tmp;
    Settings settings;
    settings.DebugLog = c.debugLog;
    ContainerMonitorOperator op(InDirectory(tmp.str(), settings));
    PrepareWorkDir(op);
    ::testing::internal::CaptureStdout();
    op.Log(c.level, "m", c.toFile);
    const std::string console = WithoutStamps(::testing::internal::GetCapturedStdout());
    const std::string entry = c.level + ":\tm\n";
    EXPECT_EQ(console, c.onConsole ? entry : "");
    const auto file = std::filesystem::path(op.Tree.Root()) / "diagsnap.log";
    EXPECT_EQ(std::filesystem::exists(file), c.toFile);
    if (c.toFile) {
      EXPECT_EQ(WithoutStamps(ReadFile(file)), entry);
    }
  }
}

TEST(Log, FileIsCreatedOwnerOnlyAndAppended) {
  TempDir tmp;
  ContainerMonitorOperator op(InDirectory(tmp.str()));
  PrepareWorkDir(op);
  // Under this mask a file created with mode 0666 would end up 0644, so finding 0600 below shows
  // that the log asks for owner-only access itself. The mask belongs to the whole process and is
  // put back after the writes.
  const mode_t old = umask(022);
  ::testing::internal::CaptureStdout();
  op.Log("INFO", "first\nsecond", true);
  op.Log("ERROR", "third", true);
  ::testing::internal::GetCapturedStdout();
  umask(old);
  const auto file = std::filesystem::path(op.Tree.Root()) / "diagsnap.log";
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(WithoutStamps(ReadFile(file)), "INFO:\tfirst\nsecond\nERROR:\tthird\n");
}

TEST(Log, AnUnwritableLogEndsTheRunWithStatusTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = "/nonexistent-diagsnap-parent/diagsnap_tmp_x/diagsnap.log";
  RunLog log(1, path, false);
  bool hooked = false;
  log.OnFatal([&hooked] {
    hooked = true;
    ::write(2, "hook\n", 5);
  });
  // The statement runs in a child process, whose whole standard error must equal this text: the
  // hook's line comes first, then the reason for the failed open. Even a DEBUG entry ends the run
  // when its file cannot be opened.
  EXPECT_EXIT(log.Write("DEBUG", "x", true), ::testing::ExitedWithCode(2),
              ::testing::Eq("hook\nopen " + path + ": no such file or directory\n"));
  EXPECT_FALSE(hooked);  // it ran in the child that died
}

TEST(Record, RunStampAndWorkDirectoryName) {
  ContainerMonitorOperator op;
  // Starting from the operator's own CurrentTime keeps the test exact even if the clock passes
  // into the next second after construction.
  const CivilTime t = ToUtc(op.CurrentTime);
  char expected[64];
  std::snprintf(expected, sizeof expected, "%lld-%02d-%02d-%02d-%02d-%02d", static_cast<long long>(t.year), t.month,
                t.day, t.hour, t.minute, t.second);
  EXPECT_EQ(op.FILE_DATE, expected);
  EXPECT_TRUE(std::regex_match(op.FILE_DATE, std::regex(R"(\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2})")));
  EXPECT_EQ(op.DIR_TMP, "diagsnap_tmp_" + op.FILE_DATE);
  EXPECT_EQ(op.Tree.Root(), "./diagsnap_tmp_" + op.FILE_DATE);
}

}  // namespace
}  // namespace diagsnap
