// diagsnap-collector: settle the options, check the client, the namespaces and
// the work directory, collect, pack, and summarise.
//
// Exit status: 0 after a complete run, the help or the version; 1 when an option or a check
// refuses to go on; 2 for a command line that cannot be parsed (and, from the
// logger, for a run log that cannot be written).

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "collector/operator.h"
#include "collector/options.h"
#include "common/version.h"

namespace {

constexpr int kCompleted = 0;
constexpr int kRefused = 1;

void WriteToStderr(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(2, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

int RunCollector(const std::string& program, const std::vector<std::string>& args) {
  using namespace diagsnap;
  ContainerMonitorOperator op;

  const auto parsed = ParseFlags(args, CollectorFlags());
  if (!parsed) {
    WriteToStderr(RefusalText(parsed.error(), program, CollectorFlags()));
    return parsed.error().exitStatus;  // 2
  }
  switch (SettleOptions(*parsed, op)) {
    case SettleOutcome::Incompatible:
      op.Log("ERROR", kIncompatibleOptions, false);
      return kRefused;
    case SettleOutcome::Help:
      op.PrintHelp();
      return kCompleted;
    case SettleOutcome::Version:
      std::fputs((VersionLine("diagsnap-collector") + "\n").c_str(), stdout);
      return kCompleted;
    case SettleOutcome::Run:
      break;
  }

  if (!op.K8sClientSelector() || !op.GetNamespaces() || !op.Init()) return kRefused;
  op.PrintVar();
  op.HandleCluster();
  op.PackageResults();
  op.CleanResults();
  op.PrintSummary();
  return kCompleted;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "diagsnap-collector";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return RunCollector(program, args);
}
