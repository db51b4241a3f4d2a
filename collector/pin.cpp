// Pinning the run to one cluster before the client check: a snapshot of the
// chosen context, taken with the client itself, handed to every later client
// command through KUBECONFIG. The snapshot call is set-up, not collection: it is
// neither logged (it prints credentials) nor entered in the journal.

#include <fmt/format.h>

#include "collector/client_answers.h"
#include "collector/operator.h"

namespace diagsnap {
namespace {

constexpr bool kConsoleOnly = false;

}  // namespace

bool ContainerMonitorOperator::PinCluster() {
  const std::string& context = settings.Context;
  const std::string& kubeconfig = settings.Kubeconfig;
  const bool chosen = !context.empty() || !kubeconfig.empty();
  // What the user named, for the one line that says it cannot be used.
  const auto refuse = [&](const std::string& why) {
    const std::string named = !context.empty() ? "context " + context : "kubeconfig " + kubeconfig;
    Log("ERROR", fmt::format("Error: {} cannot be used: {}", named, why), kConsoleOnly);
    return false;
  };
  if (!kubeconfig.empty()) {
    if (auto readable = CheckKubeconfigOption(kubeconfig); !readable) {
      Log("ERROR", fmt::format("Error: kubeconfig {} cannot be read: {}", kubeconfig, readable.error()), kConsoleOnly);
      return false;
    }
  }

  std::vector<std::string> environment;
  if (!kubeconfig.empty()) environment.push_back(KubeconfigVariable(kubeconfig));
  const std::vector<std::string> candidates = settings.ClientOption.empty()
                                                  ? std::vector<std::string>{"kubectl", "oc"}
                                                  : std::vector<std::string>{settings.ClientOption};
  for (const std::string& client : candidates) {
    Call call = ForTask("");
    call.reading = Reading::Listing;
    const CommandRecord record = Client.RunQuiet(SnapshotLine(client, context), call, environment);
    // Stopped before the cluster was asked: the stop's own line says why the run ends.
    if (record.stopped()) return false;
    if (ClientMissing(record)) continue;

    std::expected<SnapshotFacts, std::string> facts =
        record.ok() ? ReadSnapshotFacts(record.output) : std::unexpected(WhyFailed(record));
    if (!facts) {
      if (chosen) return refuse(facts.error());
      // A run that follows whatever the kubeconfig says from call to call may
      // collect from two clusters: that is a fault worth the person's eye.
      Log("ERROR", fmt::format("The run is not pinned to one cluster: {}", facts.error()), kConsoleOnly);
      return true;
    }
    auto file = SnapshotFile::Create(record.output);
    if (!file) {
      Log("ERROR", fmt::format("Error: the kubeconfig snapshot cannot be written: {}", file.error()), kConsoleOnly);
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(SnapshotMutex);
      Snapshot = std::move(*file);
      Client.Pin({KubeconfigVariable(Snapshot.path())});
    }
    Pin = ClusterPin{facts->context, facts->server, ""};
    return true;
  }
  // No client could be started: the client check that follows says so.
  return true;
}

void ContainerMonitorOperator::ReportPin(const std::string& versionOutput) {
  if (!Pin) return;
  Pin->clientVersion = ClientVersionOf(versionOutput);
  Log("INFO",
      fmt::format("Collecting from context {} at {} with client version {}", Pin->context, Pin->server,
                  Pin->clientVersion.empty() ? "unknown" : Pin->clientVersion),
      kConsoleOnly);
}

void ContainerMonitorOperator::DropSnapshot() {
  std::lock_guard<std::mutex> lock(SnapshotMutex);
  Snapshot.Remove();
}

}  // namespace diagsnap
