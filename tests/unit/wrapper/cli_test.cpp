#include "wrapper/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "common/version.h"
#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Action = CommandLine::Action;

// Splits at white space only and knows no quoting, so "-f  c.sh" gives two words and no empty one
// between them. A row that needs an empty argument, such as -n followed by "", has to spell out
// its list instead.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Parses a line and turns the settings back into the collector's arguments, so parsing and
// rendering are checked together. The script comes first whatever the typed order, and the forms
// -f c.sh, -f=c.sh and -fc.sh mean the same.
TEST(ParseCommandLine, RootFlagsFillTheSettings) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> collector;  // the resulting argument list
  };
  // Rows with 500, 26380 or --oc=false show that a value equal to the default is left out, while
  // 100 and 26379 are passed on. Debug and verbose go on unless they are switched off. Of a
  // repeated flag the last one counts: -n a -n b gives b, and --debug=false --debug ends switched
  // on.
  const std::vector<Case> cases = {
      {words("-f c.sh -n ns1,ns2"), {"c.sh", "--namespaces=ns1,ns2", "--debug", "--verbose"}},
      {words("--scriptfile=c.sh --namespaces ns1 --debug=false --verbose=false"), {"c.sh", "--namespaces=ns1"}},
      {words("-f=c.sh -n=ns1 -d=false -v=false"), {"c.sh", "--namespaces=ns1"}},
      {words("-fc.sh -nns1 -d=true"), {"c.sh", "--namespaces=ns1", "--debug", "--verbose"}},
      {words("-f c.sh -n a --max-file-size 100 --local-timeout=30 --global-timeout 600 --sesq-port=26379 --oc "
             "--private-keys --noclean --kubectl=false"),
       {"c.sh", "--namespaces=a", "--max-file-size=100", "--lt=30", "--gt=600", "--sesq-port=26379", "--oc",
        "--private-keys", "--noclean", "--debug", "--verbose"}},
      {words("-f c.sh -n a --max-file-size=500 --sesq-port 26380 --oc=false"),
       {"c.sh", "--namespaces=a", "--debug", "--verbose"}},
      // Empty values: the required flag is present, and the size is passed empty.
      {{"-f", "c.sh", "--namespaces=", "--max-file-size=", "-d=false", "-v=false"}, {"c.sh", "--max-file-size="}},
      {{"-f", "c.sh", "-n", "", "-v=false", "-d=false"}, {"c.sh"}},
      {words("-f c.sh -n a -n b --debug=false --debug"), {"c.sh", "--namespaces=b", "--debug", "--verbose"}},
      // A value that looks like the sub-command stays a value.
      {words("-n packageOnly -f c.sh"), {"c.sh", "--namespaces=packageOnly", "--debug", "--verbose"}},
      {words("-f c.sh -n a --parallel=8"), {"c.sh", "--namespaces=a", "--debug", "--verbose", "--parallel=8"}},
      // The log bounds go on as typed; the collector checks them.
      {words("-f c.sh -n a --tail 100 --max-log-size=1 --since 1h30m --since-time=2026-12-16T10:00:00Z"),
       {"c.sh", "--namespaces=a", "--debug", "--verbose", "--since=1h30m", "--since-time=2026-12-16T10:00:00Z",
        "--tail=100", "--max-log-size=1"}},
      {words("-f c.sh -n a --tail=-5 --since=x"),
       {"c.sh", "--namespaces=a", "--debug", "--verbose", "--since=x", "--tail=-5"}},
  };
  for (const Case& c : cases) {
    const CommandLine line = parseCommandLine(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A refused line carries its reason in text, so printing it shows why a row did not parse.
    ASSERT_EQ(line.action, Action::RunRoot) << line.text;
    EXPECT_EQ(line.exec.collectorArguments(), c.collector);
  }
  // Kubectl needs its own check because it leaves no trace in the argument list: the row above
  // with --kubectl=false yields no argument for it.
  EXPECT_FALSE(parseCommandLine(words("-f c -n a --kubectl=false")).exec.Kubectl);
  EXPECT_TRUE(parseCommandLine(words("-f c -n a")).exec.Kubectl);
}

// A log bound given with an empty value goes on as "--tail=", for the collector
// to refuse; one not given goes on not at all.
TEST(ParseCommandLine, LogBoundsGivenEmptyArePassedOnEmpty) {
  const std::vector<std::string> base = {"-f", "c.sh", "-n", "a", "-d=false", "-v=false"};
  struct Case {
    std::vector<std::string> bounds;
    std::vector<std::string> passed;  // what follows "--namespaces=a"
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--tail="}, {"--tail="}},
      {{"--tail", ""}, {"--tail="}},
      {{"--since", "", "--since-time=", "--max-log-size", ""}, {"--since=", "--since-time=", "--max-log-size="}},
      {{"--tail=5", "--tail="}, {"--tail="}},  // the last one counts, empty or not
      {{"--tail=", "--tail", "7"}, {"--tail=7"}},
      {{"--max-log-size=", "--since=2h"}, {"--since=2h", "--max-log-size="}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.bounds.begin(), c.bounds.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const CommandLine line = parseCommandLine(args);
    ASSERT_EQ(line.action, Action::RunRoot) << line.text;
    std::vector<std::string> expected = {"c.sh", "--namespaces=a"};
    expected.insert(expected.end(), c.passed.begin(), c.passed.end());
    EXPECT_EQ(line.exec.collectorArguments(), expected);
  }
  const ExecConfig none = parseCommandLine(base).exec;
  EXPECT_FALSE(none.Tail || none.Since || none.SinceTime || none.MaxLogSize);
  EXPECT_EQ(parseCommandLine({"-f", "c.sh", "-n", "a", "--tail="}).exec.Tail, "");
}

// --redact and --redact-rules (which implies it) go on to the collector; the
// rules are checked first, and refused in the usual form before anything runs.
TEST(ParseCommandLine, RedactionFlagsOfBothCommands) {
  testing::ScratchDir scratch;
  const std::string good = scratch / "good.txt";
  const std::string bad = scratch / "bad.txt";
  testing::writeFile(good, "order-(\\d+)\n");
  testing::writeFile(bad, "\n(abc\n");
  const std::vector<std::string> plain = {"c.sh", "--namespaces=a", "--debug", "--verbose"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = plain;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Root {
    std::vector<std::string> args;
    std::vector<std::string> collector;
  };
  const std::vector<Root> roots = {
      {words("-f c.sh -n a --redact"), with({"--redact"})},
      {words("-f c.sh -n a --redact=false"), plain},
      {words("-f c.sh -n a --redact-rules " + good), with({"--redact", "--redact-rules=" + good})},
      {words("-f c.sh -n a --redact --redact-rules=" + good), with({"--redact", "--redact-rules=" + good})},
  };
  for (const Root& c : roots) {
    const CommandLine line = parseCommandLine(c.args);
    ASSERT_EQ(line.action, Action::RunRoot) << line.text;
    EXPECT_EQ(line.exec.collectorArguments(), c.collector) << ::testing::PrintToString(c.args);
  }

  struct Package {
    std::vector<std::string> args;
    bool redact;
  };
  const std::vector<Package> packages = {
      {words("packageOnly -f x.tar.gz"), false},
      {words("packageOnly -f x.tar.gz --redact"), true},
      {words("packageOnly -f x.tar.gz --redact-rules=" + good), true},
  };
  for (const Package& c : packages) {
    const CommandLine line = parseCommandLine(c.args);
    ASSERT_EQ(line.action, Action::RunPackageOnly) << line.text;
    EXPECT_EQ(line.package.redact, c.redact) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line.package.redactor != nullptr, c.redact) << ::testing::PrintToString(c.args);
  }

  const std::string malformed = "Error: invalid --redact-rules: " + bad + ":2: missing ): (abc";
  struct Refused {
    std::vector<std::string> args;
    std::string problem;
    std::string usage;
  };
  const std::vector<Refused> refused = {
      {words("-f c.sh -n a --redact-rules " + bad), malformed, "Usage: diagsnap-wrapper-linux [OPTIONS]"},
      {words("packageOnly -f x.tar.gz --redact --redact-rules=" + bad), malformed,
       "Usage: diagsnap-wrapper-linux packageOnly [OPTIONS]"},
      {{"packageOnly", "-f", "x.tar.gz", "--redact-rules="}, "Error: invalid --redact-rules: no file named",
       "Usage: diagsnap-wrapper-linux packageOnly [OPTIONS]"},
      {words("packageOnly -f x.tar.gz --redact-rules " + scratch / "none"),
       "Error: invalid --redact-rules: " + scratch / "none" + ": no such file or directory",
       "Usage: diagsnap-wrapper-linux packageOnly [OPTIONS]"},
  };
  for (const Refused& c : refused) {
    const CommandLine line = parseCommandLine(c.args);
    ASSERT_EQ(line.action, Action::Refuse) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line.text.substr(0, line.text.find('\n')), c.problem);
    EXPECT_THAT(line.text, HasSubstr(c.usage));
  }
}

TEST(ParseCommandLine, PackageOnlyTakesItsOwnFlags) {
  struct Paths {
    std::string sourcefile, destinationfile, tempfilepath;
  };
  struct Case {
    std::vector<std::string> args;
    Paths expected;
  };
  const std::vector<Case> cases = {
      {words("packageOnly -f x.tar.gz"), {"x.tar.gz", "", ""}},
      {words("packageOnly --sourcefile=x.tar.gz -d out.tar.gz -t /tmp/w"), {"x.tar.gz", "out.tar.gz", "/tmp/w"}},
      {words("packageOnly -f=x.tar.gz -d=y -t=z"), {"x.tar.gz", "y", "z"}},
      {{"packageOnly", "-f", "", "--destinationfile="}, {"", "", ""}},
  };
  for (const Case& c : cases) {
    const CommandLine line = parseCommandLine(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_EQ(line.action, Action::RunPackageOnly) << line.text;
    EXPECT_EQ(line.package.sourcefile, c.expected.sourcefile);
    EXPECT_EQ(line.package.destinationfile, c.expected.destinationfile);
    EXPECT_EQ(line.package.tempfilepath, c.expected.tempfilepath);
  }
}

// A refusal has two parts, a first line that starts with "Error: " and names the problem, and the
// usage of the command concerned. Once packageOnly is recognised the usage is its own, even if the
// bad flag stood before it, as in "--oc packageOnly".
TEST(ParseCommandLine, RefusedLinesNameTheProblemAndShowTheUsage) {
  struct Case {
    std::vector<std::string> args;
    // Looked for as a substring, so a row may give the full sentence or just the word that must be
    // named.
    std::string problem;
    std::string usage;
  };
  // Neither usage contains the other, because the root's goes on with [OPTIONS] right after the
  // program name. A match therefore proves which command's usage was shown.
  const std::string rootUsage = "Usage: diagsnap-wrapper-linux [OPTIONS] [SUBCOMMAND]";
  const std::string subUsage = "Usage: diagsnap-wrapper-linux packageOnly [OPTIONS]";
  // Missing flags are listed by name, namespaces before scriptfile. "--debug false" fails because
  // a switch takes its value only after an equals sign, which leaves "false" as a stray word. A
  // flag typed as -n with no value is reported under its long name.
  const std::vector<Case> cases = {
      {{}, "Error: required flag(s) \"namespaces\", \"scriptfile\" not set", rootUsage},
      {words("-f c.sh"), "Error: required flag(s) \"namespaces\" not set", rootUsage},
      {words("-n a"), "Error: required flag(s) \"scriptfile\" not set", rootUsage},
      {words("packageOnly"), "Error: required flag(s) \"sourcefile\" not set", subUsage},
      {words("packageOnly -d y"), "Error: required flag(s) \"sourcefile\" not set", subUsage},
      {words("-f c.sh -n a extra"), "extra", rootUsage},
      {words("-f c.sh -n a --bogus"), "--bogus", rootUsage},
      {words("-f c.sh -n"), "--namespaces", rootUsage},
      {words("-f c.sh -n a --debug false"), "false", rootUsage},
      {words("-f c.sh -n a -x=1"), "-x=1", rootUsage},
      {words("packageOnly -f x.tar.gz --debug"), "--debug", subUsage},
      {words("packageOnly -f x.tar.gz -n a"), "-n", subUsage},
      {words("packageOnly -f x.tar.gz stray"), "stray", subUsage},
      {words("packageOnly a -f x.tar.gz b c"), "Error: The following arguments were not expected: a b c", subUsage},
      {words("--oc packageOnly -f x.tar.gz"), "--oc", subUsage},
      {words("-f c.sh -n a packageOnly -f x.tar.gz"), "--scriptfile", subUsage},
  };
  for (const Case& c : cases) {
    const CommandLine line = parseCommandLine(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_EQ(line.action, Action::Refuse);
    EXPECT_TRUE(line.text.starts_with("Error: ")) << line.text;
    // The search stops at the first line break, since a flag's name further down in the text would
    // not show that the error names it. Without a line break, find gives npos and the whole text
    // is searched.
    EXPECT_THAT(line.text.substr(0, line.text.find('\n')), HasSubstr(c.problem));
    EXPECT_THAT(line.text, HasSubstr(c.usage));
  }
}

TEST(ParseCommandLine, HelpOnBothCommands) {
  // Both commands open with this text, compared byte for byte: its spelling, line breaks and tabs
  // have to change together with the parser's.
  const std::string longDescription =
      "diagsnapWrapper reads the collected tar.gz file and create a new file which is compatiable by Triage. "
      "\n\n\t\t\tIt expects tar.gz file to be in correct structure.";
  const CommandLine root = parseCommandLine(words("--help"));
  ASSERT_EQ(root.action, Action::ShowHelp);
  EXPECT_TRUE(root.text.starts_with(longDescription)) << root.text;
  for (const char* usage :
       {"diagsnap-collector.sh script path. (Mandatory)",
        "List of Namespaces to collect. (Mandatory. Example: namespaces1,namespaces2\n",
        "Maximum size of file to capture per container in MB (Optional. Default: 500\n",
        "Timeout for individual collection operations in Seconds (Optional. Default: no timeout\n",
        "Maximum timeout in Seconds. (Optional. Default: no timeout\n",
        "Port for zeph-sesq-sentinel service. (Optional. Default: 26380\n",
        "Use kubectl client (Optional. Default: true)", "Use OC client (Optional. Default: false. Using kubectl client)",
        "Allow to collect private keys (Optional. Default: false)",
        "Disable removing tmp directory after script finishes (Optional. Default: false)",
        "-d,--debug                  Enable Debug logs (Optional. Default: false)",
        "-v,--verbose                Enable Verbose mode (Optional. Default: false)",
        "Maximum client commands the collector runs at once (Optional. Default: derived from the host)",
        "--tail TEXT                 Only the last N lines of each log (Optional. Default: every line)",
        "--max-log-size TEXT         Each log at most this many MiB, its newest lines kept (Optional. Default: no "
        "limit)",
        "packageOnly                 diagsnapWrapper creates package with structure compatiable by Triage"}) {
    EXPECT_THAT(root.text, HasSubstr(usage));
  }

  // No -f is given here, so this also shows that the sub-command's help comes before its check for
  // required flags.
  const CommandLine sub = parseCommandLine(words("packageOnly -h"));
  ASSERT_EQ(sub.action, Action::ShowHelp);
  EXPECT_TRUE(sub.text.starts_with(longDescription));
  // These entries pin the layout as well as the words. Names are padded to 28 characters:
  // "-d,--destinationfile TEXT" has 25 and is followed by three spaces.
  for (const char* usage : {"-f,--sourcefile TEXT        File path of collected Tar Gzip.",
                            "-d,--destinationfile TEXT   Destination File path (Optional, default to "
                            "Triage_$(sourcefile)).",
                            "-t,--tempfilepath TEXT      Temporary File Path (Optional, default to FolderPath of "
                            "sourcefile append with TMP_)"}) {
    EXPECT_THAT(sub.text, HasSubstr(usage));
  }
  // Root options must not leak into this help, where -f stands for a different flag.
  EXPECT_THAT(sub.text, Not(HasSubstr("--scriptfile")));
  // Help wins over missing required flags.
  EXPECT_EQ(parseCommandLine(words("-h")).action, Action::ShowHelp);
  // The generated commands and --version list themselves the usual way.
  for (const char* line : {"--version                   Display program version information and exit",
                           "completion                  Generate the autocompletion script for the specified shell",
                           "help                        Help about any command"}) {
    EXPECT_THAT(root.text, HasSubstr(line));
  }
}

// The version has no action of its own and travels as ShowHelp with the line as its text. Full
// equality, line break included, rules out a help text or error around it.
TEST(ParseCommandLine, VersionPrintsOneLineWhateverElseIsMissing) {
  for (const char* line : {"--version", "-f c.sh --version", "--version -n a"}) {
    const CommandLine version = parseCommandLine(words(line));
    ASSERT_EQ(version.action, Action::ShowHelp) << line;
    EXPECT_EQ(version.text, VersionLine("diagsnap-wrapper") + "\n");
  }
  // The flag belongs to the root command, so behind packageOnly it is refused.
  EXPECT_EQ(parseCommandLine(words("packageOnly --version")).action, Action::Refuse);
}

// Compares the help command with the matching flag form, so the wording itself is pinned in one
// test only.
TEST(ParseCommandLine, HelpCommandGivesEachCommandsOwnHelp) {
  struct Case {
    std::string line;
    std::string sameAs;
  };
  const std::vector<Case> cases = {
      {"help", "--help"},
      {"help packageOnly", "packageOnly -h"},
      {"help completion", "completion --help"},
      {"help help", "help -h"},
  };
  for (const Case& c : cases) {
    const CommandLine help = parseCommandLine(words(c.line));
    ASSERT_EQ(help.action, Action::ShowHelp) << c.line << "\n" << help.text;
    EXPECT_EQ(help.text, parseCommandLine(words(c.sameAs)).text) << c.line;
  }
  // Two parses would also agree if both gave the wrong help; a flag of packageOnly settles whose
  // it is.
  EXPECT_THAT(parseCommandLine(words("help packageOnly")).text, HasSubstr("--sourcefile"));

  struct Refused {
    std::string line;
    std::string problem;
  };
  // Root flags before help are refused just as they are before packageOnly. The completion rows
  // cover no shell, an unsupported shell and one word too many.
  const std::vector<Refused> refused = {
      {"help bogus", "Error: unknown command \"bogus\" for \"diagsnap-wrapper-linux\""},
      {"help packageOnly extra", "extra"},
      {"-f c.sh help", "--scriptfile"},
      {"completion", "shell is required"},
      {"completion tcsh", "tcsh"},
      {"completion bash zsh", "zsh"},
  };
  for (const Refused& r : refused) {
    const CommandLine line = parseCommandLine(words(r.line));
    ASSERT_EQ(line.action, Action::Refuse) << r.line;
    EXPECT_THAT(line.text.substr(0, line.text.find('\n')), HasSubstr(r.problem));
  }
}

// Every flag a command's help lists, and every sub-command, is in each shell's
// script: the scripts are made from the parser's own option list.
TEST(ParseCommandLine, CompletionScriptsCoverEveryFlagTheHelpLists) {
  const std::regex flag(R"((^|[ ,])(--?[A-Za-z][-A-Za-z]*))");
  std::set<std::string> listed;
  for (const char* help : {"--help", "packageOnly -h", "help -h", "completion -h"}) {
    std::istringstream in(parseCommandLine(words(help)).text);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("  -")) continue;
      const std::string names = line.substr(0, line.find("  ", 2));
      for (std::sregex_iterator it(names.begin(), names.end(), flag), end; it != end; ++it) listed.insert((*it)[2]);
    }
  }
  ASSERT_TRUE(listed.contains("--tempfilepath") && listed.contains("--parallel") && listed.contains("--version"));
  for (const char* bound : {"--since", "--since-time", "--tail", "--max-log-size", "--redact", "--redact-rules"}) {
    ASSERT_TRUE(listed.contains(bound)) << bound;
  }
  for (const char* shell : {"bash", "zsh", "fish"}) {
    const CommandLine script = parseCommandLine({"completion", shell});
    ASSERT_EQ(script.action, Action::ShowHelp) << shell;
    for (const std::string& name : listed) {
      // fish names long and short forms without their hyphens.
      const std::string bare = name.substr(name.starts_with("--") ? 2 : 1);
      const std::string expected = std::string(shell) == "fish" ? "'" + bare + "'" : name;
      EXPECT_THAT(script.text, HasSubstr(expected)) << shell << " " << name;
    }
    for (const char* command : {"packageOnly", "help", "completion"}) EXPECT_THAT(script.text, HasSubstr(command));
  }
}

}  // namespace
}  // namespace diagsnap::wrapper
