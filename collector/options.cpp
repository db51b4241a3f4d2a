/*
 * Turns the parsed command line into the collector's settings and a decision about the run, driven
 * by the rows of kOptions. CollectorFlags expands those rows into the parser's flag list.
 * SettleOptions then walks the same rows, writes given values through each row's member pointer,
 * and settles the log bounds and redaction rules from the result. SettingsForRecord and
 * VariableDump read the settings back through the same pointers, for the status record and the
 * debug log. The table is constant, and the settings travel in the returned Settled, so settling
 * leaves no state behind here.
 */
#include "collector/options.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "collector/log_window.h"
#include "collector/operator.h"
#include "collector/redaction.h"
#include "common/text.h"
#include "common/version.h"

namespace diagsnap {
namespace {

// What one client command may cost of a process limit: the shell, the client and its threads.
constexpr rlim_t kThreadsPerCommand = 16;

// Reading /proc/meminfo for DefaultParallel: MemAvailable in bytes, or 0 when it cannot be read.
int64_t AvailableMemory() {
  // A file that cannot be opened needs no check of its own: the first read fails, the loop body
  // never runs and the result is 0.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t kib = 0;
  std::string unit;
  // Each round takes three words: key, number, unit. A line without a unit, such as
  // HugePages_Total, would swallow the next line's key and end the loop soon after, but the kernel
  // prints MemAvailable ahead of those lines.
  while (meminfo >> key >> kib >> unit) {
    // The kernel's "kB" here means 1024 bytes, so 2097152 becomes 2147483648 (2 GiB).
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

using K = FlagKind;
using S = Settings;

// The clients that --kubectl and --oc name.
constexpr std::string_view kKubectlOptionPath = "/usr/local/bin/kubectl";
// When one of these is stored in ClientOption, PinCluster tries that client alone; while the
// setting is empty it tries kubectl, then oc.
constexpr std::string_view kOcOptionName = "oc";

// A row's settle kind and the type of its target must agree: SettleOne and RecordValue fetch the
// member pointer with std::get, which throws std::bad_variant_access on a mismatch, and the
// compiler does not catch it. Row order is the order of the status record, while the number after
// the client field places a row in the variable dump, where 0 leaves it out. Both client rows
// write the same setting, but only the kubectl row has a dump place, so the dump has one client
// line.
const std::vector<OptionSpec> kOptions = {
    {"h", "help", K::Boolean, "Help", "Help", Settle::Outcome, {}},
    {"", "version", K::Boolean, "", "print the version and exit", Settle::Outcome, {}},
    {"n", "namespaces", K::Value, "namespace", "comma separated namespaces", Settle::Text, &S::Namespaces, {}, 1,
     "Namespaces"},
    {"", "kubectl", K::Boolean, "", "k8s client", Settle::Client, &S::ClientOption, kKubectlOptionPath, 2,
     "K8sClient"},
    {"", "oc", K::Boolean, "", "use oc client", Settle::Client, &S::ClientOption, kOcOptionName},
    {"", "context", K::Value, "", "kubeconfig context to collect from", Settle::Text, &S::Context},
    {"", "kubeconfig", K::Value, "", "kubeconfig file to read", Settle::Text, &S::Kubeconfig},
    // Trimmed as the shell lines trim it, so the log file is opened in the very
    // directory that mkdir made.
    {"", "dir", K::Value, "", "Destination Directory", Settle::TrimmedText, &S::DstDir, {}, 6, "DstDir"},
    {"m", "max-file-size", K::Value, "Max file Size", "Max file Size", Settle::Megabytes, &S::MaxFileSize, {}, 7,
     "MaxFileSize"},
    {"lt", "local-timeout", K::Value, "Local timeout", "Local timeout", Settle::Text, &S::LocalTimeout, {}, 8,
     "LocalTimeout"},
    {"gt", "global-timeout", K::Value, "Global Timeout", "Global Timeout", Settle::Text, &S::GlobalTimeout, {}, 9,
     "GlobalTimeout"},
    {"pk", "private-keys", K::Boolean, "Private Keys", "Private Keys", Settle::Flag, &S::PrivateKeys, {}, 10,
     "PrivateKeys"},
    {"dp", "sesq-port", K::Integer, "sesq-port", "sesq-port", Settle::Positive, &S::SesqSvcPort, {}, 11,
     "SesqSvcPort"},
    {"d", "debug", K::Boolean, "debug", "debug", Settle::Flag, &S::DebugLog, {}, 4, "DebugLog"},
    {"v", "verbose", K::Boolean, "verbose", "verbose", Settle::Flag, &S::VerboseMode, {}, 5, "VerboseMode"},
    {"nc", "noclean", K::Boolean, "noclean", "noclean", Settle::FlagOff, &S::CleanAfter, {}, 3, "CleanAfter"},
    {"", "packaged-execution", K::Boolean, "", "packaged-execution", Settle::Flag, &S::PackagedExecution},
    {"f", "file-name", K::Value, "Name of the output tar file", "Name of the output tar file", Settle::Text,
     &S::FileNameOption},
    // Without a bound every pod and container task would start its client at once.
    {"p", "parallel", K::Integer, "maximum client commands run at once", "maximum client commands run at once",
     Settle::Positive, &S::Parallel, {}, 0, {}, DefaultParallel},
    {"ct", "command-timeout", K::Integer, "seconds a client command may run (0: no limit)",
     "seconds a client command may run (0: no limit)", Settle::Seconds, &S::CommandTimeout},
    {"rt", "run-timeout", K::Integer, "seconds the run may collect before packing (0: no limit)",
     "seconds the run may collect before packing (0: no limit)", Settle::Seconds, &S::RunTimeout},
    // Values, not integers: the client's own readings decide (no hex, no octal).
    {"", "since", K::Value, "", "only log lines newer than this duration (30s, 15m, 2h, 1h30m)", Settle::LogBound,
     &S::Since},
    {"", "since-time", K::Value, "", "only log lines at or after this RFC 3339 time", Settle::LogBound,
     &S::SinceTime},
    {"", "tail", K::Value, "", "only the last N lines of each log", Settle::LogBound, &S::Tail},
    {"", "max-log-size", K::Value, "", "each log at most this many MiB, its newest whole lines kept",
     Settle::LogBound, &S::MaxLogSize},
    {"", "redact", K::Boolean, "", "mask credentials in the collected files before packing", Settle::Flag,
     &S::Redact},
    {"", "redact-rules", K::Value, "", "extra redaction rules, one regular expression a line (implies --redact)",
     Settle::RulesFile, &S::RedactRules},
};

// The two forms become separate flags, so the parser keeps a value for each and the Given...
// helpers decide later which one counts. For example, the parallel row yields "p" and "parallel",
// both of the Integer kind.
std::vector<FlagSpec> MakeCollectorFlags() {
  std::vector<FlagSpec> flags;
  for (const OptionSpec& option : kOptions) {
    if (!option.shortName.empty()) {
      flags.push_back({std::string(option.shortName), option.kind, std::string(option.usageShort)});
    }
    flags.push_back({std::string(option.longName), option.kind, std::string(option.usageLong)});
  }
  return flags;
}

// The option's two names, the short one first (it wins when both are given).
std::vector<std::string> NamesOf(const OptionSpec& option) {
  std::vector<std::string> names;
  if (!option.shortName.empty()) names.emplace_back(option.shortName);
  names.emplace_back(option.longName);
  return names;
}

// Either form is enough, and a false one does not cancel a true one: "-d=false --debug" still
// turns debugging on.
bool AnyTrue(const ParsedFlags& flags, const OptionSpec& option) {
  for (const std::string& name : NamesOf(option)) {
    if (flags.Bool(name)) return true;
  }
  return false;
}

// The first form's text that is not empty.
std::optional<std::string> GivenText(const ParsedFlags& flags, const OptionSpec& option) {
  for (const std::string& name : NamesOf(option)) {
    // An empty short form does not hide a filled long one: with "-n= --namespaces=a" the result is
    // "a". Nothing is returned when both are empty, so the setting keeps its default.
    if (std::string value = flags.Text(name); !value.empty()) return value;
  }
  return std::nullopt;
}

// The first form given, even with an empty value.
std::optional<std::string> GivenValue(const ParsedFlags& flags, const OptionSpec& option) {
  for (const std::string& name : NamesOf(option)) {
    // Looking the name up in the map tells an option given with an empty value from one not given
    // at all, a difference that GivenText drops.
    if (const auto it = flags.values.find(name); it != flags.values.end()) return it->second;
  }
  return std::nullopt;
}

// The first form's number that the rule accepts: above 0, or 0 and above.
std::optional<int64_t> GivenNumber(const ParsedFlags& flags, const OptionSpec& option, int64_t lowest) {
  for (const std::string& name : NamesOf(option)) {
    const auto it = flags.integers.find(name);
    // A number below the bound is passed over rather than reported, so "-p=0 --parallel=8" gives 8
    // with a lowest of 1.
    if (it != flags.integers.end() && it->second >= lowest) return it->second;
  }
  return std::nullopt;
}

// Applies one row to the settings. An option that was not given leaves its setting at the default,
// except where the row has a derived function. No error is reported from here; values that can be
// refused are stored as text and checked later in SettleOptions.
void SettleOne(const ParsedFlags& flags, const OptionSpec& option, Settings& s) {
  switch (option.settle) {
    case Settle::Text:
      if (auto text = GivenText(flags, option)) s.*std::get<std::string S::*>(option.target) = *text;
      return;
    case Settle::TrimmedText:
      // A value of nothing but white space counts as not given, so "--dir=' '" keeps the default
      // directory instead of storing an empty path.
      if (auto text = GivenText(flags, option); text && !TrimSpace(*text).empty()) {
        s.*std::get<std::string S::*>(option.target) = std::string(TrimSpace(*text));
      }
      return;
    case Settle::Megabytes:
      // Text that is not a number still overwrites the default, with 0: "-m=10MB" stores 0, not
      // 10.
      if (auto text = GivenText(flags, option)) s.*std::get<int64_t S::*>(option.target) = ParseMaxFileSize(*text);
      return;
    case Settle::Flag:
      if (AnyTrue(flags, option)) s.*std::get<bool S::*>(option.target) = true;
      return;
    case Settle::FlagOff:
      if (AnyTrue(flags, option)) s.*std::get<bool S::*>(option.target) = false;
      return;
    case Settle::Positive:
    case Settle::Seconds: {
      // The two kinds differ just in the lowest number accepted: Positive starts at 1, while
      // Seconds takes 0 because there it means no limit.
      const auto number = GivenNumber(flags, option, option.settle == Settle::Positive ? 1 : 0);
      if (number) {
        s.*std::get<int64_t S::*>(option.target) = *number;
      } else if (option.derived) {
        // Reached when no form gave an acceptable number, which includes "-p=0" on its own.
        // DefaultParallel therefore reads the host only when its answer is needed. A row without a
        // derived function, such as sesq-port, keeps the settings' default.
        s.*std::get<int64_t S::*>(option.target) = option.derived();
      }
      return;
    }
    case Settle::Client:
      if (AnyTrue(flags, option)) s.*std::get<std::string S::*>(option.target) = std::string(option.client);
      return;
    case Settle::LogBound:
    case Settle::RulesFile:
      // An empty value is stored as well, unlike for Text, because SettleOptions has to see that
      // the option was given.
      if (auto text = GivenValue(flags, option)) s.*std::get<std::string S::*>(option.target) = *text;
      return;
    case Settle::Outcome:
      return;
  }
}

// Finds a row by its long name, without dashes, for the few options that SettleOptions must ask
// about individually. Renaming a row in the table without changing these lookups ends the process
// at run time.
const OptionSpec& Option(std::string_view longName) {
  for (const OptionSpec& option : kOptions) {
    if (option.longName == longName) return option;
  }
  std::abort();  // a name written in this file that the table lacks
}

// How the status record shows an option: what was asked for, so --noclean is
// true when the work directory is kept.
SettingValue RecordValue(const OptionSpec& option, const Settings& s) {
  switch (option.settle) {
    case Settle::Flag: return s.*std::get<bool S::*>(option.target);
    case Settle::FlagOff: return !(s.*std::get<bool S::*>(option.target));
    // Both client rows share one setting, so each compares it with its own client: after --oc the
    // oc row gives true and the kubectl row false. If the setting matches neither, both are false.
    case Settle::Client: return s.*std::get<std::string S::*>(option.target) == option.client;
    default: break;
  }
  return std::visit(
      [&s](auto member) -> SettingValue {
        // A row without a target has nothing to read, and the visitor must still return something
        // for that alternative. SettingsForRecord skips the Outcome rows, so this false does not
        // reach the record.
        if constexpr (std::is_same_v<decltype(member), std::monostate>) {
          return false;
        } else {
          return s.*member;
        }
      },
      option.target);
}

// An empty value counts as given, so that "--tail=" is refused as the client refuses it.
LogWindowArgs LogBoundsGiven(const ParsedFlags& flags) {
  return {GivenValue(flags, Option("since")), GivenValue(flags, Option("since-time")),
          GivenValue(flags, Option("tail")), GivenValue(flags, Option("max-log-size"))};
}

// Text is shown without quotes, so an empty setting leaves nothing after the equals sign in the
// dump.
std::string DumpText(const SettingValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, bool>) {
          return v ? "true" : "false";
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

// This text is written by hand and not built from kOptions, so a new or changed row does not alter
// it. The names with a dollar sign, such as $DstDir, are printed literally; nothing replaces them
// with values.
constexpr const char* kHelpLines[] = {
    "",
    "Diagsnap collector script.",
    "   Run $DIAGSNAP_BIN_FILE for each container/pod for specified namespaces and tarball results into a single file",
    "Usage:",
    "   diagsnap-collectr.sh [parameters]",
    "Parameters:",
    "   -n   --namespaces      - list of namespaces, mandatory (example '-n=namespace1,namespace2')",
    "        --dir             - destination directory, default='$DstDir', example:'--dir=/tmp'",
    "",
    "   -m   --max-file-size   - Maximum size of files to capture in Megabytes per container (diagsnap-collect "
    "-max-file-size )",
    "                            default: '$MaxFileSize', example: '-m=100'",
    "   -lt  --local-timeout   - Set the timeout for individual collection operations (seconds) (diagsnap-collect "
    "-local)",
    "                            ''=no timeout, default: '$LocalTimeout', example: '-lt=10'",
    "   -gt  --global-timeout  - Set the maximum collection timeout (seconds) per container (diagsnap-collect -global)",
    "                            ''=no timeout, default: '$GlobalTimeout', example: '-gt=60'",
    "   -pk  --private-keys    - Allow to collect private keys (flag), disabled by default",
    "                            (if not specified: diagsnap-collect -remove-privatekey-from-all-files)",
    "",
    "   --kubectl              - kubectl client (flag) (default)",
    "   --oc                   - use oc client (flag)",
    "   --context              - kubeconfig context to collect from (default: the current context), "
    "example '--context=prod'",
    "   --kubeconfig           - kubeconfig file to read (default: $KUBECONFIG, else ~/.kube/config), "
    "example '--kubeconfig=/tmp/kc'",
    "   -p   --parallel        - maximum client commands run at once (default: derived from CPUs and memory), "
    "example '-p=8'",
    "   -ct  --command-timeout - seconds a client command may run, 0 = no limit (default 900), example '-ct=300'",
    "   -rt  --run-timeout     - seconds the run may collect before it packs what it has, 0 = no limit (default 0)",
    "   -dp  --sesq-port       - port for zeph-sesq-sentinel service (default 26379), example '-dp=26380'",
    "        --since           - only log lines newer than a duration (30s, 15m, 2h, 1h30m), example '--since=2h'",
    "        --since-time      - only log lines at or after an RFC 3339 time (not with --since), example "
    "'--since-time=2026-12-16T10:00:00Z'",
    "        --tail            - only the last N lines of each log, example '--tail=1000'",
    "        --max-log-size    - each log at most this many MiB, keeping its newest whole lines, example "
    "'--max-log-size=50'",
    "        --redact          - mask credentials in every collected file before packing (flag), see "
    "redaction-report.json",
    "        --redact-rules    - file of extra redaction rules, one regular expression a line (implies --redact), "
    "example '--redact-rules=rules.txt'",
    "",
    "   -d   --debug           - enables debug logs (flag)",
    "   -v   --verbose         - enables verbose mode (flag)",
    "   -h   --help            - this help (flag)",
    "        --version         - print the version and exit (flag)",
    "   -nc  --noclean         - disable removing tmp directory after script (flag)",
    "",
    "Example:",
    "    diagsnap-collectr.sh -n=namespace1,namespace2 -d -v --dir=/tmp",
    "",
};

}  // namespace

// The reference stays valid for the life of the program. kOptions is built during this file's
// static initialization, so code that runs during another file's static initialization must not
// rely on it yet.
const std::vector<OptionSpec>& CollectorOptions() { return kOptions; }

// The list is built on the first call and shared afterwards; the language makes that first call
// safe when threads race for it. It copies from kOptions, so the first call must come after static
// initialization.
const std::vector<FlagSpec>& CollectorFlags() {
  static const std::vector<FlagSpec> flags = MakeCollectorFlags();
  return flags;
}

// Starts from the cores and lowers the limit by memory and then by the process limit; the smallest
// of the three wins before the final clamp. With 4 cores, 2 GiB available and a process limit of
// 160, the steps give 32, then 16, then 10.
int64_t DefaultParallel() {
  // Most client commands are short and burn CPU in the client itself, but a
  // snapshot-tool run mostly waits on its container, so allow several per core.
  const int64_t cores = std::max<int64_t>(1, std::thread::hardware_concurrency());
  int64_t limit = cores * 8;
  // Keep the clients within half of the memory that is free now.
  const int64_t memory = AvailableMemory();
  // A memory of 0 means the reading failed, so this bound is skipped rather than forcing the limit
  // down to the floor.
  if (memory > 0) limit = std::min<int64_t>(limit, memory / 2 / (64LL << 20));
  // Under a process limit (ulimit -u, a pod's pids limit) every thread counts: a
  // client command is a shell and a client of a dozen threads.
  rlimit processes{};
  // rlim_cur is the soft limit, the one in force. RLIM_INFINITY has to be excluded because it is a
  // marker and not a count.
  if (::getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY) {
    limit = std::min<int64_t>(limit, static_cast<int64_t>(processes.rlim_cur / kThreadsPerCommand));
  }
  // The floor of 2 also lifts a bound that came out as 0, as when less than 128 MiB is available.
  // The ceiling of 64 holds on large hosts, where 16 cores alone would give 128.
  return std::clamp<int64_t>(limit, 2, 64);
}

// Reads the sign first, then gathers the digits as an unsigned magnitude, so the lowest 64-bit
// value can be handled without signed overflow. "+5" gives 5 and "-12" gives -12, while an empty
// text, a lone sign, "1.5" or a leading space gives 0.
int64_t ParseMaxFileSize(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  uint64_t magnitude = 0;
  for (char c : text) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so magnitude never passes 2^63 and cannot wrap. At
    // 922337203685477580 a next digit of 8 passes and lands exactly on 2^63, while a 9 lowers the
    // bound to 922337203685477579 and returns the limit at once.
    if (magnitude > (kLimit - digit) / 10) return negative ? std::numeric_limits<int64_t>::min()
                                                           : std::numeric_limits<int64_t>::max();
    magnitude = magnitude * 10 + digit;
  }
  // A magnitude of exactly 2^63 does not fit in int64_t, so it must be mapped to the limit before
  // any cast and negation.
  if (negative) return magnitude >= kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

// All rows are settled before the log window and the redaction, since SettleRedaction works on the
// filled settings. Both checks run even if the first one fails; the chain below then picks one
// outcome, and the first match wins. A refused value therefore comes before --help.
Settled SettleOptions(const ParsedFlags& flags) {
  Settled settled;
  for (const OptionSpec& option : kOptions) SettleOne(flags, option, settled.settings);
  auto window = SettleLogWindow(LogBoundsGiven(flags));
  // After a refusal the settings still hold a default window, so LogBounds has a defined value
  // whatever the outcome.
  settled.settings.LogBounds = window.value_or(LogWindow{});
  // The flag passed along says whether --redact-rules was given at all, which the stored path
  // cannot show when its value is empty.
  auto redaction = SettleRedaction(settled.settings, GivenValue(flags, Option("redact-rules")).has_value());
  if (!window) {
    settled.outcome = SettleOutcome::Refused;
    settled.refusal = std::move(window.error());
  } else if (!redaction) {
    settled.outcome = SettleOutcome::Refused;
    settled.refusal = std::move(redaction.error());
  } else if (AnyTrue(flags, Option("kubectl")) && AnyTrue(flags, Option("oc"))) {
    settled.outcome = SettleOutcome::Incompatible;
  } else if (AnyTrue(flags, Option("help"))) {
    settled.outcome = SettleOutcome::Help;
  } else if (AnyTrue(flags, Option("version"))) {
    settled.outcome = SettleOutcome::Version;
  }
  return settled;
}

// Keys are the long names even when the short form was used, so "-p=8" is recorded under
// "parallel". Values come from the settled settings, so defaults and derived numbers are listed
// too.
std::vector<std::pair<std::string, SettingValue>> SettingsForRecord(const Settings& settings) {
  std::vector<std::pair<std::string, SettingValue>> recorded;
  for (const OptionSpec& option : kOptions) {
    if (option.settle == Settle::Outcome) continue;
    recorded.emplace_back(std::string(option.longName), RecordValue(option, settings));
  }
  return recorded;
}

// Differs from the record in two places. The client line shows the client passed in, even if no
// option named one, and CleanAfter shows the setting itself: after --noclean the dump says
// CleanAfter=false where the record says noclean is true.
std::vector<std::string> VariableDump(const Settings& settings, std::string_view chosenClient) {
  std::vector<std::pair<int, std::string>> lines;
  for (const OptionSpec& option : kOptions) {
    if (option.dumpAt == 0) continue;
    const SettingValue value = option.settle == Settle::Client ? SettingValue(std::string(chosenClient))
                               : option.settle == Settle::FlagOff
                                   ? SettingValue(settings.*std::get<bool S::*>(option.target))
                                   : RecordValue(option, settings);
    lines.emplace_back(option.dumpAt, fmt::format("  {}={}", option.dumpName, DumpText(value)));
  }
  // The table is in record order, so the lines are sorted by their place number: debug stands
  // after private-keys in the table but has place 4 against 10. Equal places would fall back to
  // comparing the text.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> dump;
  for (auto& [at, line] : lines) dump.push_back(std::move(line));
  return dump;
}

void ContainerMonitorOperator::PrintHelp() const {
  // The line is passed as an argument and not as the format string, so braces in the help text
  // would be printed as they are.
  for (const char* line : kHelpLines) std::fputs(fmt::format("{}\n", line).c_str(), stdout);
  std::fflush(stdout);
}

// Client.Name() is read at the moment of the call, so the K8sClient line reflects the client
// chosen by then. The version is added here because it is not a setting and has no row with a dump
// place.
void ContainerMonitorOperator::PrintVar() {
  Log("DEBUG", "Variables:", true);
  for (const std::string& line : VariableDump(settings, Client.Name())) Log("DEBUG", line, true);
  Log("DEBUG", "  Version=" + VersionText(), true);
}

}  // namespace diagsnap
