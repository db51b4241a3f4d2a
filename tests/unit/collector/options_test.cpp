/*
 * Checks how command-line words become the collector's settings and what is then done with them.
 * An argument list goes through ParseFlags and SettleOptions, and the result carries an outcome,
 * the settings and, for a refusal, its text; tables of argument lists pin down each of these. The
 * order of the decisions matters as much as the values: log bounds come first, then redaction
 * rules, the client conflict, help and version. The last tests look at the operator built on such
 * settings: its help text, and the dump of its variables, which needs a prepared work directory
 * because it is read back from the log file.
 */
#include "collector/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "collector/log_window.h"
#include "common/version.h"
#include "test_support.h"

namespace diagsnap {
namespace {

using testing_support::LogFileOf;
using testing_support::InDirectory;
using testing_support::PrepareWorkDir;
using testing_support::TempDir;
using testing_support::WithoutStamps;

// Takes an argument list the way a run does. The lists given to it must all parse, so a parse
// error counts as a test failure here; a refusal by SettleOptions is an ordinary result that the
// caller checks through outcome and refusal.
Settled Settle(const std::vector<std::string>& args) {
  const auto parsed = ParseFlags(args, CollectorFlags());
  // The streamed text is built only when the expectation fails, so error() is not read after a
  // successful parse.
  EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
  return SettleOptions(*parsed);
}

// An empty argument list must already be a complete, runnable configuration. Text options that
// were not given stay empty, except the directory, which becomes "."; the size and the port get
// real numbers.
TEST(SettleOptions, DefaultsWithoutOptions) {
  const Settled settled = Settle({});
  EXPECT_EQ(settled.outcome, SettleOutcome::Run);
  const Settings& op = settled.settings;
  EXPECT_EQ(op.Namespaces, "");
  EXPECT_EQ(op.ClientOption, "");
  EXPECT_EQ(op.DstDir, ".");
  EXPECT_EQ(op.MaxFileSize, 500);
  EXPECT_EQ(op.SesqSvcPort, 26379);
  EXPECT_TRUE(op.CleanAfter);
  // One expectation for four flags: any one of them being on makes the whole expression true and
  // fails the test.
  EXPECT_FALSE(op.DebugLog || op.VerboseMode || op.PackagedExecution || op.PrivateKeys);
  EXPECT_EQ(op.LocalTimeout, "");
  EXPECT_EQ(op.GlobalTimeout, "");
  EXPECT_EQ(op.FileNameOption, "");
  // Compared with the function and not with a number, because the default is derived from the CPUs
  // and memory of the machine running the test.
  EXPECT_EQ(op.Parallel, DefaultParallel());
}

// Most options have a short and a long spelling, and the table fixes which one counts. The short
// one wins if it has a usable value: "-m=100 --max-file-size=200" gives 100. An unusable one falls
// through to the long one: "-n=" gives way to "b", "-dp=-5" to 7, "-p=0" to 3. For -ct zero is
// usable, as it means no limit, so "-ct=0 --command-timeout=5" stays 0, while -1 falls back to
// 900. A flag is on if either spelling turns it on, so "--private-keys -pk=false" is true.
TEST(SettleOptions, EachOptionReachesItsField) {
  using Op = Settings;
  struct Case {
    std::vector<std::string> args;
    // Looks only at the fields its row is about, so a row does not notice a side effect on other
    // settings unless it names them, as the "-n -d" row does with DebugLog.
    std::function<void(const Op&)> check;
  };
  // Some rows fix how words are split up. An option that needs a value takes the next word even if
  // it begins with a dash, so "-n -d" gives the namespace "-d" and leaves debug off. A flag takes
  // a value only after "=", so "-d false" turns debug on. The first word that is not an option
  // ends the options: after "extra", -d is not seen. One dash or two name the same option, and its
  // last use wins, hence "b" for the context. Port numbers may be hexadecimal: 0x10 is 16.
  const Case cases[] = {
      {{"-n=ns1,ns2"}, [](const Op& o) { EXPECT_EQ(o.Namespaces, "ns1,ns2"); }},
      {{"--namespaces", " ns1, ns2 "}, [](const Op& o) { EXPECT_EQ(o.Namespaces, " ns1, ns2 "); }},
      {{"-n=a", "--namespaces=b"}, [](const Op& o) { EXPECT_EQ(o.Namespaces, "a"); }},
      {{"-n=", "--namespaces=b"}, [](const Op& o) { EXPECT_EQ(o.Namespaces, "b"); }},
      {{"-n", "-d"}, [](const Op& o) { EXPECT_EQ(o.Namespaces, "-d"); EXPECT_FALSE(o.DebugLog); }},
      {{"-n", "ns1", "extra", "-d"}, [](const Op& o) { EXPECT_FALSE(o.DebugLog); }},
      {{"-d", "false"}, [](const Op& o) { EXPECT_TRUE(o.DebugLog); }},
      {{"--kubectl"}, [](const Op& o) { EXPECT_EQ(o.ClientOption, "/usr/local/bin/kubectl"); }},
      {{"-oc"}, [](const Op& o) { EXPECT_EQ(o.ClientOption, "oc"); }},
      {{"--kubectl", "--oc=false"}, [](const Op& o) { EXPECT_EQ(o.ClientOption, "/usr/local/bin/kubectl"); }},
      {{"--dir=/tmp/x y"}, [](const Op& o) { EXPECT_EQ(o.DstDir, "/tmp/x y"); }},
      {{"--dir="}, [](const Op& o) { EXPECT_EQ(o.DstDir, "."); }},
      // The shell lines drop the white space around the path; the log file must be found there too.
      {{"--dir= /tmp/x \t"}, [](const Op& o) { EXPECT_EQ(o.DstDir, "/tmp/x"); }},
      {{"--dir=  "}, [](const Op& o) { EXPECT_EQ(o.DstDir, "."); }},
      {{"-m=100"}, [](const Op& o) { EXPECT_EQ(o.MaxFileSize, 100); }},
      {{"-m=100", "--max-file-size=200"}, [](const Op& o) { EXPECT_EQ(o.MaxFileSize, 100); }},
      {{"--max-file-size=200"}, [](const Op& o) { EXPECT_EQ(o.MaxFileSize, 200); }},
      {{"-m=abc"}, [](const Op& o) { EXPECT_EQ(o.MaxFileSize, 0); }},
      {{"--max-file-size="}, [](const Op& o) { EXPECT_EQ(o.MaxFileSize, 500); }},
      {{"-lt=10"}, [](const Op& o) { EXPECT_EQ(o.LocalTimeout, "10"); }},
      {{"--local-timeout=x"}, [](const Op& o) { EXPECT_EQ(o.LocalTimeout, "x"); }},
      {{"--global-timeout=60"}, [](const Op& o) { EXPECT_EQ(o.GlobalTimeout, "60"); }},
      {{"-gt=10", "--global-timeout=60"}, [](const Op& o) { EXPECT_EQ(o.GlobalTimeout, "10"); }},
      {{"-pk"}, [](const Op& o) { EXPECT_TRUE(o.PrivateKeys); }},
      {{"--private-keys", "-pk=false"}, [](const Op& o) { EXPECT_TRUE(o.PrivateKeys); }},
      {{"-dp=0"}, [](const Op& o) { EXPECT_EQ(o.SesqSvcPort, 26379); }},
      {{"-dp=-5", "--sesq-port=7"}, [](const Op& o) { EXPECT_EQ(o.SesqSvcPort, 7); }},
      {{"-dp=0x10"}, [](const Op& o) { EXPECT_EQ(o.SesqSvcPort, 16); }},
      {{"-dp=26380", "--sesq-port=7"}, [](const Op& o) { EXPECT_EQ(o.SesqSvcPort, 26380); }},
      {{"--debug"}, [](const Op& o) { EXPECT_TRUE(o.DebugLog); }},
      {{"-v"}, [](const Op& o) { EXPECT_TRUE(o.VerboseMode); }},
      {{"--verbose=1"}, [](const Op& o) { EXPECT_TRUE(o.VerboseMode); }},
      {{"-nc"}, [](const Op& o) { EXPECT_FALSE(o.CleanAfter); }},
      {{"--noclean"}, [](const Op& o) { EXPECT_FALSE(o.CleanAfter); }},
      {{"-nc=false"}, [](const Op& o) { EXPECT_TRUE(o.CleanAfter); }},
      {{"--packaged-execution"}, [](const Op& o) { EXPECT_TRUE(o.PackagedExecution); }},
      {{"-f=x.tar.gz", "--file-name=y"}, [](const Op& o) { EXPECT_EQ(o.FileNameOption, "x.tar.gz"); }},
      {{"--file-name=y"}, [](const Op& o) { EXPECT_EQ(o.FileNameOption, "y"); }},
      {{"-p=8"}, [](const Op& o) { EXPECT_EQ(o.Parallel, 8); }},
      {{"--parallel=3", "-p=0"}, [](const Op& o) { EXPECT_EQ(o.Parallel, 3); }},
      {{"-p=-1"}, [](const Op& o) { EXPECT_EQ(o.Parallel, DefaultParallel()); }},
      {{"--context=prod east"}, [](const Op& o) { EXPECT_EQ(o.Context, "prod east"); }},
      {{"-context", "a", "--context=b"}, [](const Op& o) { EXPECT_EQ(o.Context, "b"); }},
      {{"--kubeconfig", "/tmp/kc"}, [](const Op& o) { EXPECT_EQ(o.Kubeconfig, "/tmp/kc"); }},
      {{}, [](const Op& o) { EXPECT_EQ(o.CommandTimeout, 900); EXPECT_EQ(o.RunTimeout, 0); }},
      {{"-ct=30", "-rt", "600"}, [](const Op& o) { EXPECT_EQ(o.CommandTimeout, 30); EXPECT_EQ(o.RunTimeout, 600); }},
      {{"--command-timeout=0"}, [](const Op& o) { EXPECT_EQ(o.CommandTimeout, 0); }},
      {{"-ct=0", "--command-timeout=5"}, [](const Op& o) { EXPECT_EQ(o.CommandTimeout, 0); }},
      {{"-ct=-1", "--run-timeout=-1"}, [](const Op& o) { EXPECT_EQ(o.CommandTimeout, 900); EXPECT_EQ(o.RunTimeout, 0); }},
  };
  for (const auto& c : cases) {
    // A failure inside a check is reported at the lambda's own line; the trace adds the argument
    // list that led to it.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Settled settled = Settle(c.args);
    EXPECT_EQ(settled.outcome, SettleOutcome::Run);
    c.check(settled.settings);
  }
}

// The operator is built from the settings alone. Most values are read back through its settings
// member, but two are turned into members of its own: the client option "oc" becomes the client's
// name, and the file name option becomes FileName.
TEST(SettleOptions, TheRecordTakesItsFieldsFromTheSettings) {
  const ContainerMonitorOperator op(Settle({"-n=ns1", "--oc", "-nc", "-m=100", "-p=5", "-f=x"}).settings);
  EXPECT_EQ(op.settings.Namespaces, "ns1");
  EXPECT_EQ(op.Client.Name(), "oc");
  EXPECT_FALSE(op.settings.CleanAfter);
  EXPECT_EQ(op.settings.MaxFileSize, 100);
  EXPECT_EQ(op.settings.Parallel, 5);
  EXPECT_EQ(op.FileName, "x");
}

// The outcome does not depend on the order of the words: "-version -h" gives the help although the
// version was asked for first. A flag explicitly set to false counts as not given, so "-h=false"
// and "-version=false" run, while "-kubectl=true" conflicts with -oc just as the bare flag does.
TEST(SettleOptions, ConflictsHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    SettleOutcome outcome;
  };
  const Case cases[] = {
      {{"--kubectl", "--oc"}, SettleOutcome::Incompatible},
      {{"-oc", "-kubectl=true"}, SettleOutcome::Incompatible},
      {{"-h", "--kubectl", "--oc"}, SettleOutcome::Incompatible},  // the conflict is met before the help
      {{"-h"}, SettleOutcome::Help},
      {{"--help", "-n=ns1"}, SettleOutcome::Help},
      {{"-h=false"}, SettleOutcome::Run},
      {{"--version"}, SettleOutcome::Version},
      {{"-version", "-n=ns1"}, SettleOutcome::Version},
      {{"-version", "-h"}, SettleOutcome::Help},
      {{"-version=false"}, SettleOutcome::Run},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Settle(c.args).outcome, c.outcome) << ::testing::PrintToString(c.args);
  }
}

// Each bound exists twice in the settings: as the typed text, which goes into the record, and in
// LogBounds, the settled form that the client's options and the byte cap are taken from. "0100"
// shows the difference: Tail keeps it, while the client is given --tail=100.
TEST(SettleOptions, LogBoundsAreKeptAsTypedAndSettledOnce) {
  const Settings none = Settle({"-n=ns1"}).settings;
  // The joined string is empty only if all four texts are, so one comparison covers them.
  EXPECT_EQ(none.Since + none.SinceTime + none.Tail + none.MaxLogSize, "");
  EXPECT_TRUE(LogOptionWords(none.LogBounds).empty());
  EXPECT_FALSE(MaxLogBytes(none.LogBounds));

  const Settled settled = Settle({"--since", "1h30m", "-tail=0100", "--max-log-size=2"});
  // Stops here on a refusal and shows its text, since the values below mean something only for
  // settled options.
  ASSERT_EQ(settled.outcome, SettleOutcome::Run) << settled.refusal;
  const Settings& s = settled.settings;
  EXPECT_EQ(s.Since, "1h30m");
  EXPECT_EQ(s.Tail, "0100");
  EXPECT_EQ(s.MaxLogSize, "2");
  // The size cap adds no word for the client; it is available only through MaxLogBytes.
  EXPECT_EQ(LogOptionWords(s.LogBounds), (std::vector<std::string>{"--since=1h30m", "--tail=100"}));
  // The option counts mebibytes: 2 shifted left by 20 bits is 2097152 bytes.
  EXPECT_EQ(MaxLogBytes(s.LogBounds), 2u << 20);
  // Settled in a call of its own, because --since and --since-time together are refused.
  EXPECT_EQ(Settle({"--since-time=2026-12-16T10:00:00Z"}).settings.SinceTime, "2026-12-16T10:00:00Z");

  // The record holds each as typed, empty when not given, keyed by its long name.
  const auto recorded = SettingsForRecord(s);
  // Looks an entry up by its long option name. A missing key gives a bool, not a string, so an
  // entry absent from the record cannot pass for an option recorded as empty text.
  const auto valueOf = [&](const std::string& key) {
    const auto it = std::find_if(recorded.begin(), recorded.end(), [&](const auto& kv) { return kv.first == key; });
    return it == recorded.end() ? SettingValue(false) : it->second;
  };
  EXPECT_EQ(valueOf("since"), SettingValue(std::string("1h30m")));
  EXPECT_EQ(valueOf("since-time"), SettingValue(std::string()));
  EXPECT_EQ(valueOf("tail"), SettingValue(std::string("0100")));
  EXPECT_EQ(valueOf("max-log-size"), SettingValue(std::string("2")));
}

// A log bound no run can use is refused before anything else is decided, with
// the refusal's own line (main prints it like a parse refusal, status 2).
TEST(SettleOptions, LogBoundsNoRunCanUseAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  };
  // An option given with an empty value is not the same as one left out: "--tail=" is refused,
  // although no --tail at all is fine. Messages quote the value as typed. Giving both --since and
  // --since-time gets the message about the pair whether --since is 1h or 0, so the pair is what
  // gets reported and not the zero.
  const Case cases[] = {
      {{"--since=5"}, "invalid --since \"5\": a number without a unit (units: ns, us, \u00b5s, ms, s, m, h)"},
      {{"--since", "-1h"}, "invalid --since \"-1h\": must be greater than 0"},
      {{"--since=1d"}, "invalid --since \"1d\": unknown unit \"d\" (units: ns, us, \u00b5s, ms, s, m, h)"},
      {{"--since-time=2026-12-16 10:00:00"},
       "invalid --since-time \"2026-12-16 10:00:00\": not an RFC 3339 time such as 2026-12-16T10:00:00Z or "
       "2026-12-16T11:00:00.5+01:00"},
      {{"--tail=-5"}, "invalid --tail \"-5\": must be a whole number of lines, 0 or more"},
      {{"-tail", "ten"}, "invalid --tail \"ten\": must be a whole number of lines, 0 or more"},
      {{"--tail="}, "invalid --tail \"\": must be a whole number of lines, 0 or more"},
      {{"--max-log-size=0"}, "invalid --max-log-size \"0\": must be a whole number of mebibytes, 1 or more"},
      {{"--max-log-size=1.5"}, "invalid --max-log-size \"1.5\": must be a whole number of mebibytes, 1 or more"},
      {{"--since=1h", "--since-time=2026-12-16T10:00:00Z"}, "at most one of --since and --since-time may be specified"},
      {{"--since=0", "--since-time=2026-12-16T10:00:00Z"}, "at most one of --since and --since-time may be specified"},
      // Before the client conflict and before the help.
      {{"--kubectl", "--oc", "--tail=x"}, "invalid --tail \"x\": must be a whole number of lines, 0 or more"},
      {{"-h", "--max-log-size=-1"}, "invalid --max-log-size \"-1\": must be a whole number of mebibytes, 1 or more"},
  };
  for (const auto& c : cases) {
    const Settled settled = Settle(c.args);
    // The expectations do not stop the loop, so one run shows every row that differs.
    EXPECT_EQ(settled.outcome, SettleOutcome::Refused) << ::testing::PrintToString(c.args);
    EXPECT_EQ(settled.refusal, c.refusal) << ::testing::PrintToString(c.args);
  }
}

// --redact-rules implies --redact; the rules are loaded and the redactor built
// when settling, so that a rule no run can use is refused like a log bound.
TEST(SettleOptions, RedactionOptionsBuildTheRedactorOrAreRefused) {
  // The rule files live in this directory, so it has to outlast every Settle call below that reads
  // them.
  TempDir tmp;
  const std::string good = tmp.str() + "/good.txt";
  const std::string bad = tmp.str() + "/bad.txt";
  testing_support::WriteFile(good, "# order numbers\norder-(\\d+)\n");
  testing_support::WriteFile(bad, "order-(\\d+)\n(abc\n");
  // Serves both tables below, with different meanings. In runs, redact and rules are the expected
  // settings; in refused, rules holds the expected refusal text and redact is not looked at.
  struct Case {
    std::vector<std::string> args;
    bool redact;
    std::string rules;
  };
  const Case runs[] = {
      {{"-n=ns1"}, false, ""},
      {{"--redact"}, true, ""},
      {{"-redact=false"}, false, ""},
      {{"--redact-rules", good}, true, good},
      {{"--redact=false", "--redact-rules=" + good}, true, good},
      {{"--redact", "-redact-rules=" + good}, true, good},
  };
  for (const auto& c : runs) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Settled settled = Settle(c.args);
    ASSERT_EQ(settled.outcome, SettleOutcome::Run) << settled.refusal;
    EXPECT_EQ(settled.settings.Redact, c.redact);
    // The redactor exists exactly when redaction is on, so a null pointer stands for collecting
    // without masking.
    EXPECT_EQ(settled.settings.Redactor != nullptr, c.redact);
    EXPECT_EQ(settled.settings.RedactRules, c.rules);
  }
  const Settings withRules = Settle({"--redact-rules=" + good}).settings;
  // A rule from the file comes after the others and is named by its line in the file, counting
  // comment lines: custom:2, not custom:1.
  EXPECT_EQ(withRules.Redactor->RuleNames().back(), "custom:2");
  const auto recorded = SettingsForRecord(withRules);
  // Relies on the two redaction entries being the last in the record; an entry added after them in
  // SettingsForRecord shifts this window and fails the comparison.
  const std::vector<std::pair<std::string, SettingValue>> tail(recorded.end() - 2, recorded.end());
  EXPECT_EQ(tail, (std::vector<std::pair<std::string, SettingValue>>{{"redact", true}, {"redact-rules", good}}));

  // Besides a broken rule, the file itself can be the reason: it is missing, is a directory, or
  // has an empty name. An empty name is refused even next to --redact; it does not fall back to
  // redaction without extra rules.
  const Case refused[] = {
      {{"--redact-rules=" + bad}, false, "invalid --redact-rules: " + bad + ":2: missing ): (abc"},
      {{"--redact-rules", tmp.str() + "/none.txt"}, false,
       "invalid --redact-rules: " + tmp.str() + "/none.txt: no such file or directory"},
      {{"--redact", "--redact-rules="}, false, "invalid --redact-rules: no file named"},
      {{"--redact-rules", tmp.str()}, false, "invalid --redact-rules: " + tmp.str() + ": is a directory"},
      // Before the client conflict and the help, after the log bounds.
      {{"-h", "--kubectl", "--oc", "--redact-rules=" + bad}, false,
       "invalid --redact-rules: " + bad + ":2: missing ): (abc"},
      {{"--tail=x", "--redact-rules=" + bad}, false,
       "invalid --tail \"x\": must be a whole number of lines, 0 or more"},
  };
  for (const auto& c : refused) {
    const Settled settled = Settle(c.args);
    EXPECT_EQ(settled.outcome, SettleOutcome::Refused) << ::testing::PrintToString(c.args);
    EXPECT_EQ(settled.refusal, c.rules) << ::testing::PrintToString(c.args);
  }
}

// The whole text must be an optional sign followed by decimal digits; anything else gives 0, with
// no way to tell it from a typed "0". Numbers beyond 64 bits are clamped to the nearest limit and
// do not become 0.
TEST(ParseMaxFileSize, DecimalWithClampAndZero) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string text;
    int64_t value;
  };
  // The limits are tested from both sides: 9223372036854775807 is the largest value itself, and
  // one more is clamped to it. The last row has too many digits and then an x: it gives 0 and not
  // the maximum, so the text is checked to its end even after the number has overflowed.
  const Case cases[] = {
      {"100", 100},   {"+7", 7},       {"-3", -3},         {"007", 7},         {"0", 0},
      {"", 0},        {"+", 0},        {"-", 0},           {"abc", 0},         {"12abc", 0},
      {" 12", 0},     {"0x10", 0},     {"1e3", 0},         {"1_000", 0},
      {"9223372036854775807", kMax},   {"9223372036854775808", kMax},   {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},  {"-9223372036854775809", kMin},  {"-99999999999999999999999", kMin},
      {"99999999999999999999999x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMaxFileSize(c.text), c.value) << '"' << c.text << '"';
}

// The help is compared as a whole, so a new or reworded option has to be changed here as well.
// Names such as $DstDir and $MaxFileSize are printed literally; no setting is filled in for them.
TEST(PrintHelp, PrintsTheHelpText) {
  const std::string expected =
      "\n"
      "Diagsnap collector script.\n"
      "   Run $DIAGSNAP_BIN_FILE for each container/pod for specified namespaces and tarball results into a single "
      "file\n"
      "Usage:\n"
      "   diagsnap-collectr.sh [parameters]\n"
      "Parameters:\n"
      "   -n   --namespaces      - list of namespaces, mandatory (example '-n=namespace1,namespace2')\n"
      "        --dir             - destination directory, default='$DstDir', example:'--dir=/tmp'\n"
      "\n"
      "   -m   --max-file-size   - Maximum size of files to capture in Megabytes per container (diagsnap-collect "
      "-max-file-size )\n"
      "                            default: '$MaxFileSize', example: '-m=100'\n"
      "   -lt  --local-timeout   - Set the timeout for individual collection operations (seconds) (diagsnap-collect "
      "-local)\n"
      "                            ''=no timeout, default: '$LocalTimeout', example: '-lt=10'\n"
      "   -gt  --global-timeout  - Set the maximum collection timeout (seconds) per container (diagsnap-collect "
      "-global)\n"
      "                            ''=no timeout, default: '$GlobalTimeout', example: '-gt=60'\n"
      "   -pk  --private-keys    - Allow to collect private keys (flag), disabled by default\n"
      "                            (if not specified: diagsnap-collect -remove-privatekey-from-all-files)\n"
      "\n"
      "   --kubectl              - kubectl client (flag) (default)\n"
      "   --oc                   - use oc client (flag)\n"
      "   --context              - kubeconfig context to collect from (default: the current context), "
      "example '--context=prod'\n"
      "   --kubeconfig           - kubeconfig file to read (default: $KUBECONFIG, else ~/.kube/config), "
      "example '--kubeconfig=/tmp/kc'\n"
      "   -p   --parallel        - maximum client commands run at once (default: derived from CPUs and memory), "
      "example '-p=8'\n"
      "   -ct  --command-timeout - seconds a client command may run, 0 = no limit (default 900), example '-ct=300'\n"
      "   -rt  --run-timeout     - seconds the run may collect before it packs what it has, 0 = no limit (default 0)\n"
      "   -dp  --sesq-port       - port for zeph-sesq-sentinel service (default 26379), example '-dp=26380'\n"
      "        --since           - only log lines newer than a duration (30s, 15m, 2h, 1h30m), example "
      "'--since=2h'\n"
      "        --since-time      - only log lines at or after an RFC 3339 time (not with --since), example "
      "'--since-time=2026-12-16T10:00:00Z'\n"
      "        --tail            - only the last N lines of each log, example '--tail=1000'\n"
      "        --max-log-size    - each log at most this many MiB, keeping its newest whole lines, example "
      "'--max-log-size=50'\n"
      "        --redact          - mask credentials in every collected file before packing (flag), see "
      "redaction-report.json\n"
      "        --redact-rules    - file of extra redaction rules, one regular expression a line (implies --redact), "
      "example '--redact-rules=rules.txt'\n"
      "\n"
      "   -d   --debug           - enables debug logs (flag)\n"
      "   -v   --verbose         - enables verbose mode (flag)\n"
      "   -h   --help            - this help (flag)\n"
      "        --version         - print the version and exit (flag)\n"
      "   -nc  --noclean         - disable removing tmp directory after script (flag)\n"
      "\n"
      "Example:\n"
      "    diagsnap-collectr.sh -n=namespace1,namespace2 -d -v --dir=/tmp\n"
      "\n";
  // A default operator is enough: the help needs neither parsed options nor a work directory.
  ContainerMonitorOperator op;
  ::testing::internal::CaptureStdout();
  op.PrintHelp();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, expected);
  // Counts the lines, blank ones included, so adding or removing a help line means changing this
  // number along with the text above.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 42);
}

// The dump shows settled values: the namespaces keep their inner space, -nc appears as
// CleanAfter=false, and a timeout not given leaves nothing after the equals sign.
// --packaged-execution and -f are set on purpose without appearing in the expected text, which
// fixes that the dump leaves them out.
TEST(PrintVar, DumpsTheSettingsAndTheVersionToTheLogFile) {
  TempDir tmp;
  ContainerMonitorOperator op(InDirectory(
      tmp.str(),
      Settle({"-n=ns1, ns2", "--oc", "-nc", "-m=100", "-lt=10", "-pk", "-dp=26380", "--packaged-execution", "-f=x"})
          .settings));
  // Has to come before PrintVar, whose lines are read back from the log file afterwards.
  PrepareWorkDir(op);
  ::testing::internal::CaptureStdout();
  op.PrintVar();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // DEBUG lines stay off the console without -d
  EXPECT_EQ(WithoutStamps(LogFileOf(op)),
            "DEBUG:\tVariables:\n"
            "DEBUG:\t  Namespaces=ns1, ns2\n"
            "DEBUG:\t  K8sClient=oc\n"
            "DEBUG:\t  CleanAfter=false\n"
            "DEBUG:\t  DebugLog=false\n"
            "DEBUG:\t  VerboseMode=false\n"
            "DEBUG:\t  DstDir=" + tmp.str() + "\n"
            "DEBUG:\t  MaxFileSize=100\n"
            "DEBUG:\t  LocalTimeout=10\n"
            "DEBUG:\t  GlobalTimeout=\n"
            "DEBUG:\t  PrivateKeys=true\n"
            "DEBUG:\t  SesqSvcPort=26380\n"
            "DEBUG:\t  Version=" + VersionText() + "\n");
}

TEST(PrintVar, ReachesTheConsoleInDebugMode) {
  TempDir tmp;
  Settings settings;
  // Set directly on default settings, since only the effect of the flag matters here and not how
  // it is parsed.
  settings.DebugLog = true;
  ContainerMonitorOperator op(InDirectory(tmp.str(), settings));
  PrepareWorkDir(op);
  ::testing::internal::CaptureStdout();
  op.PrintVar();
  const std::string console = ::testing::internal::GetCapturedStdout();
  // Compared without removing the stamps, so the console and the log file must agree to the
  // character.
  EXPECT_EQ(console, LogFileOf(op));
  // Two empty texts would also be equal; this makes sure that the dump was really written.
  EXPECT_NE(console.find("DEBUG:\t  DebugLog=true\n"), std::string::npos);
}

}  // namespace
}  // namespace diagsnap
