#include "collector/options.h"

#include <cstdio>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "collector/operator.h"
#include "collector/shell.h"
#include "common/version.h"

namespace diagsnap {
namespace {

// Both forms of an option, written once.
void AddOption(std::vector<FlagSpec>& flags, std::string shortName, std::string longName, FlagKind kind,
               const std::string& usageShort, const std::string& usageLong) {
  if (!shortName.empty()) flags.push_back({std::move(shortName), kind, usageShort});
  flags.push_back({std::move(longName), kind, usageLong});
}

std::vector<FlagSpec> MakeCollectorFlags() {
  using K = FlagKind;
  std::vector<FlagSpec> flags;
  AddOption(flags, "h", "help", K::Boolean, "Help", "Help");
  AddOption(flags, "", "version", K::Boolean, "", "print the version and exit");
  AddOption(flags, "n", "namespaces", K::Value, "namespace", "comma separated namespaces");
  AddOption(flags, "", "kubectl", K::Boolean, "", "k8s client");
  AddOption(flags, "", "oc", K::Boolean, "", "use oc client");
  AddOption(flags, "", "dir", K::Value, "", "Destination Directory");
  AddOption(flags, "m", "max-file-size", K::Value, "Max file Size", "Max file Size");
  AddOption(flags, "lt", "local-timeout", K::Value, "Local timeout", "Local timeout");
  AddOption(flags, "gt", "global-timeout", K::Value, "Global Timeout", "Global Timeout");
  AddOption(flags, "pk", "private-keys", K::Boolean, "Private Keys", "Private Keys");
  AddOption(flags, "dp", "sesq-port", K::Integer, "sesq-port", "sesq-port");
  AddOption(flags, "d", "debug", K::Boolean, "debug", "debug");
  AddOption(flags, "v", "verbose", K::Boolean, "verbose", "verbose");
  AddOption(flags, "nc", "noclean", K::Boolean, "noclean", "noclean");
  AddOption(flags, "", "packaged-execution", K::Boolean, "", "packaged-execution");
  AddOption(flags, "f", "file-name", K::Value, "Name of the output tar file", "Name of the output tar file");
  AddOption(flags, "p", "parallel", K::Integer, "maximum client commands run at once",
            "maximum client commands run at once");
  AddOption(flags, "ct", "command-timeout", K::Integer, "seconds a client command may run (0: no limit)",
            "seconds a client command may run (0: no limit)");
  AddOption(flags, "rt", "run-timeout", K::Integer, "seconds the run may collect before packing (0: no limit)",
            "seconds the run may collect before packing (0: no limit)");
  return flags;
}

// The short form wins when it is given; a negative number counts as not given.
std::optional<int64_t> GivenSeconds(const ParsedFlags& flags, const std::string& shortName,
                                    const std::string& longName) {
  for (const std::string* name : {&shortName, &longName}) {
    const auto it = flags.integers.find(*name);
    if (it != flags.integers.end() && it->second >= 0) return it->second;
  }
  return std::nullopt;
}

// The short form wins when it is non-empty.
std::string FirstNonEmpty(const ParsedFlags& flags, const std::string& shortName, const std::string& longName) {
  std::string value = flags.Text(shortName);
  return value.empty() ? flags.Text(longName) : value;
}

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
    "   -p   --parallel        - maximum client commands run at once (default: derived from CPUs and memory), "
    "example '-p=8'",
    "   -ct  --command-timeout - seconds a client command may run, 0 = no limit (default 900), example '-ct=300'",
    "   -rt  --run-timeout     - seconds the run may collect before it packs what it has, 0 = no limit (default 0)",
    "   -dp  --sesq-port       - port for zeph-sesq-sentinel service (default 26379), example '-dp=26380'",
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

const std::vector<FlagSpec>& CollectorFlags() {
  static const std::vector<FlagSpec> flags = MakeCollectorFlags();
  return flags;
}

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
    if (magnitude > (kLimit - digit) / 10) return negative ? std::numeric_limits<int64_t>::min()
                                                           : std::numeric_limits<int64_t>::max();
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return magnitude >= kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

Settled SettleOptions(const ParsedFlags& flags) {
  Settled settled;
  Settings& s = settled.settings;
  const auto decided = [&](SettleOutcome outcome) {
    settled.outcome = outcome;
    return settled;
  };
  if (auto ns = FirstNonEmpty(flags, "n", "namespaces"); !ns.empty()) s.Namespaces = ns;
  if (flags.Bool("kubectl")) s.K8sClient = "/usr/local/bin/kubectl";
  if (flags.Bool("oc")) {
    if (flags.Bool("kubectl")) return decided(SettleOutcome::Incompatible);
    s.K8sClient = "oc";
  }
  // Trimmed as the shell lines trim it, so the log file is opened in the very
  // directory that mkdir made.
  if (auto dir = std::string(TrimSpace(flags.Text("dir"))); !dir.empty()) s.DstDir = dir;
  if (auto size = FirstNonEmpty(flags, "m", "max-file-size"); !size.empty()) s.MaxFileSize = ParseMaxFileSize(size);
  if (auto lt = FirstNonEmpty(flags, "lt", "local-timeout"); !lt.empty()) s.LocalTimeout = lt;
  if (auto gt = FirstNonEmpty(flags, "gt", "global-timeout"); !gt.empty()) s.GlobalTimeout = gt;
  if (flags.Bool("pk") || flags.Bool("private-keys")) s.PrivateKeys = true;
  if (flags.Int("dp") > 0) {
    s.SesqSvcPort = flags.Int("dp");
  } else if (flags.Int("sesq-port") > 0) {
    s.SesqSvcPort = flags.Int("sesq-port");
  }
  if (flags.Bool("d") || flags.Bool("debug")) s.DebugLog = true;
  if (flags.Bool("v") || flags.Bool("verbose")) s.VerboseMode = true;
  if (flags.Bool("h") || flags.Bool("help")) return decided(SettleOutcome::Help);
  if (flags.Bool("version")) return decided(SettleOutcome::Version);
  if (flags.Bool("nc") || flags.Bool("noclean")) s.CleanAfter = false;
  if (flags.Bool("packaged-execution")) s.PackagedExecution = true;
  if (auto name = FirstNonEmpty(flags, "f", "file-name"); !name.empty()) s.FileName = name;
  // Without a bound every pod and container task would start its client at once.
  const int64_t parallel = flags.Int("p") > 0 ? flags.Int("p") : flags.Int("parallel");
  s.Parallel = parallel > 0 ? parallel : DefaultParallel();
  if (auto seconds = GivenSeconds(flags, "ct", "command-timeout")) s.CommandTimeout = *seconds;
  if (auto seconds = GivenSeconds(flags, "rt", "run-timeout")) s.RunTimeout = *seconds;
  return settled;
}

void ContainerMonitorOperator::PrintHelp() const {
  for (const char* line : kHelpLines) std::fputs(fmt::format("{}\n", line).c_str(), stdout);
  std::fflush(stdout);
}

void ContainerMonitorOperator::PrintVar() {
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  Log("DEBUG", "Variables:", true);
  Log("DEBUG", "  Namespaces=" + Namespaces, true);
  Log("DEBUG", "  K8sClient=" + K8sClient, true);
  Log("DEBUG", fmt::format("  CleanAfter={}", flag(CleanAfter)), true);
  Log("DEBUG", fmt::format("  DebugLog={}", flag(DebugLog)), true);
  Log("DEBUG", fmt::format("  VerboseMode={}", flag(VerboseMode)), true);
  Log("DEBUG", "  DstDir=" + DstDir, true);
  Log("DEBUG", fmt::format("  MaxFileSize={}", MaxFileSize), true);
  Log("DEBUG", "  LocalTimeout=" + LocalTimeout, true);
  Log("DEBUG", "  GlobalTimeout=" + GlobalTimeout, true);
  Log("DEBUG", fmt::format("  PrivateKeys={}", flag(PrivateKeys)), true);
  Log("DEBUG", fmt::format("  SesqSvcPort={}", SesqSvcPort), true);
  Log("DEBUG", "  Version=" + VersionText(), true);
}

}  // namespace diagsnap
