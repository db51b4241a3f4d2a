// The checks before collection, against a fake client first on PATH that
// records every call and knows the namespaces ns1 and ns2.

#include <gtest/gtest.h>

#include "test_support.h"

namespace diagsnap {
namespace {

using namespace testing_support;

// Each test gets its own temporary directory with the fake client's script and its call log. A
// test builds an operator with Operator(), runs one check through Console(), then compares the
// console text, the returned flag and, for namespaces, the log read by Calls().
class ChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(tmp_.path() / "bin");
    // The script writes each argument followed by '|' and ends a call with a newline, so an
    // argument holding spaces or a semicolon still shows as one word. Only the namespace lookup
    // can fail: a name other than ns1 or ns2 exits 1, other commands exit 0. The log's path stands
    // between single quotes in the script, so it must hold none itself.
    WriteExecutable(tmp_.path() / "bin" / "kubectl",
                    "#!/bin/sh\n"
                    "for w in \"$@\"; do printf '%s|' \"$w\"; done >> '" + calls_ + "'\n"
                    "echo >> '" + calls_ + "'\n"
                    "case \"$1 $2 $3\" in\n"
                    "  'get namespace ns1'|'get namespace ns2') exit 0;;\n"
                    "  'get namespace '*) exit 1;;\n"
                    "esac\n"
                    "exit 0\n");
  }

  // A record with the client chosen, the namespaces and destination as given.
  std::unique_ptr<ContainerMonitorOperator> Operator(const std::string& namespaces, const std::string& dir = ".",
                                                     bool debug = false) {
    Settings settings;
    settings.ClientOption = "kubectl";
    settings.Namespaces = namespaces;
    settings.DstDir = dir;
    settings.DebugLog = debug;
    return std::make_unique<ContainerMonitorOperator>(settings);
  }

  // Runs a check with the console captured; returns the console, stamps removed.
  template <typename Check>
  std::string Console(Check check, bool& outcome) {
    ::testing::internal::CaptureStdout();
    // The check's result leaves through the reference because the return value is the console
    // text, so callers read the flag only after Console() has returned.
    outcome = check();
    return WithoutStamps(::testing::internal::GetCapturedStdout());
  }

  std::string Calls() { return std::filesystem::exists(calls_) ? ReadFile(calls_) : ""; }

  // Declared first because calls_ and path_ are initialized from its path; destruction runs in
  // reverse, so this object outlives both.
  TempDir tmp_;
  std::string calls_ = (tmp_.path() / "calls").string();
  ScopedPathPrefix path_{(tmp_.path() / "bin").string()};
};

// Names are looked up in list order and the first unknown one ends the check: "ns1, ns3 ,ns2" logs
// ns1 and ns3 but makes no call for ns2.
TEST_F(ChecksTest, GetNamespacesConfirmsEachNamedNamespaceOnce) {
  struct Case {
    std::string namespaces;
    bool ok;
    std::string calls;
    std::string console;
  };
  const Case cases[] = {
      {"ns1,ns2", true, "get|namespace|ns1|\nget|namespace|ns2|\n", ""},
      // blank elements name nothing; a repeated name is checked once
      {",ns1,, ns2 ,ns1,\t", true, "get|namespace|ns1|\nget|namespace|ns2|\n", ""},
      {"", false, "", "ERROR:\tError: Namespace is not specified\n"},
      {" , ,,", false, "", "ERROR:\tError: Namespace is not specified\n"},
      // the message shows the element as written, the client gets it trimmed
      {"ns1, ns3 ,ns2", false, "get|namespace|ns1|\nget|namespace|ns3|\n",
       "ERROR:\tError: Namespace  ns3  does not exist\n"},
      {"ns1;touch CANARY", false, "get|namespace|ns1;touch CANARY|\n",
       "ERROR:\tError: Namespace ns1;touch CANARY does not exist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.namespaces);
    // The script appends, so a log left by the case before would be counted into this one.
    std::filesystem::remove(calls_);
    const auto op = Operator(c.namespaces);
    bool ok = false;
    EXPECT_EQ(Console([&] { return op->GetNamespaces(); }, ok), c.console);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(Calls(), c.calls);
  }
  // A shell given "ns1;touch CANARY" would have left this file in the current directory.
  EXPECT_FALSE(std::filesystem::exists("CANARY"));
}

TEST_F(ChecksTest, GetNamespacesShowsTheListInDebugMode) {
  const auto op = Operator("ns1", ".", true);
  bool ok = false;
  EXPECT_EQ(Console([&] { return op->GetNamespaces(); }, ok),
            "DEBUG:\tNamespaces is specified: ns1\nDEBUG:\tResult code: \n");
  EXPECT_TRUE(ok);
}

// The parent "new parent" does not exist yet, so Init has to create the directories in between
// too. The quote, the $( ) and the backticks must end up in the name unchanged.
TEST_F(ChecksTest, InitMakesTheWorkDirectoryUnderALiteralPath) {
  const auto op = Operator("ns1", tmp_.str() + "/new parent/a'b$(touch CANARY)`touch CANARY`");
  bool ok = false;
  EXPECT_EQ(Console([&] { return op->Init(); }, ok),
            "INFO:\tCreating temporary directory for collected data: " + op->settings.DstDir + "/" + op->DIR_TMP + "\n");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::filesystem::is_directory(op->Tree.Root()));
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "CANARY"));
  EXPECT_FALSE(std::filesystem::exists("CANARY"));
}

// Whatever is already under the work directory's name, a second run in the same
// second, a file or a planted link, is refused and never written through.
TEST_F(ChecksTest, InitRefusesAnExistingWorkDirectoryPath) {
  const std::filesystem::path elsewhere = tmp_.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  // The dangling link needs its own case: exists() follows links and reports false for it, so a
  // check built on that alone would miss it.
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> plants = {
      {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"file", [](const std::filesystem::path& p) { WriteFile(p, ""); }},
      {"symlink", [&](const std::filesystem::path& p) { std::filesystem::create_directory_symlink(elsewhere, p); }},
      {"dangling symlink", [&](const std::filesystem::path& p) { std::filesystem::create_symlink(tmp_.path() / "none", p); }},
  };
  for (const auto& [kind, plant] : plants) {
    SCOPED_TRACE(kind);
    // Each kind gets its own destination, so one plant cannot be what makes the next case fail.
    const auto op = Operator("ns1", (tmp_.path() / kind).string());
    std::filesystem::create_directory(op->settings.DstDir);
    // The root is read before Init runs, so the work directory's name must be settled when the
    // operator is constructed.
    plant(op->Tree.Root());
    bool ok = true;
    EXPECT_EQ(Console([&] { return op->Init(); }, ok),
              "INFO:\tCreating temporary directory for collected data: " + op->Tree.Root() + "\n" +
                  "ERROR:\tError: work directory " + op->Tree.Root() + " exists already\n");
    EXPECT_FALSE(ok);
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "none"));
}

// The destination is a regular file, so no directory can be made under it; the message differs
// from the one for a path that exists already.
TEST_F(ChecksTest, InitFailure) {
  WriteFile(tmp_.path() / "file", "");
  const auto op = Operator("ns1", (tmp_.path() / "file").string());
  bool ok = true;
  EXPECT_EQ(Console([&] { return op->Init(); }, ok),
            "INFO:\tCreating temporary directory for collected data: " + op->settings.DstDir + "/" + op->DIR_TMP +
                "\n" + "ERROR:\tError on creating dir " + op->settings.DstDir + "/" + op->DIR_TMP + "\n");
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace diagsnap
