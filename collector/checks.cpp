// The three checks before any collection: a working client, namespaces that
// exist and may be collected, and a work directory. The log file lives in that
// directory, so nothing here is written to it.

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "collector/client_answers.h"
#include "collector/failure_cause.h"
#include "collector/operator.h"
#include "common/text.h"

namespace diagsnap {
namespace {

constexpr bool kConsoleOnly = false;

Call CheckCall(std::string_view ns) {
  Call call = ForTask(ns);
  call.toFile = kConsoleOnly;
  return call;
}

}  // namespace

void ContainerMonitorOperator::ReportFailedClientCheck(const CommandRecord& version) {
  if (version.stopped()) {
    // The run was stopped (a signal, its time limit): that says nothing of the client.
    Log("ERROR", fmt::format("{} client check did not finish: {}", Client.Name(), version.Reason()), kConsoleOnly);
    return;
  }
  Log("ERROR", Client.Name() + " client not found", kConsoleOnly);
  // The client is there; what failed is its way to the cluster, in its own words.
  if (!ClientMissing(version)) {
    Log("ERROR", fmt::format("{} cannot reach the cluster: {}", Client.Name(), WhyFailed(version)), kConsoleOnly);
  }
}

bool ContainerMonitorOperator::K8sClientSelector() {
  if (!settings.ClientOption.empty()) {
    // A client named by option is tried alone: the user asked for that one.
    Log("INFO", fmt::format("Client is specified: {}", Client.Name()), kConsoleOnly);
    const CommandRecord version = Client.Run(Client.Line().Word("version"), CheckCall(""));
    if (!version.ok()) {
      ReportFailedClientCheck(version);
      return false;
    }
    Log("INFO", version.output, kConsoleOnly);
    ReportPin(version.output);
    return true;
  }

  Log("DEBUG", "Client is not specified. Detecting...", kConsoleOnly);
  for (const char* candidate : {"kubectl", "oc"}) {
    Client.Choose(candidate);
    const CommandRecord version = Client.Run(Client.Line().Word("version"), CheckCall(""));
    if (!version.ok()) ReportFailedClientCheck(version);
    // After a stop there is no other client to try.
    if (version.stopped()) break;
    Log("INFO", version.output, kConsoleOnly);
    if (version.ok()) {
      ReportPin(version.output);
      return true;
    }
  }
  Client.Choose("");
  return false;
}

bool ContainerMonitorOperator::GetNamespaces() {
  // Elements that are blank once trimmed name no namespace, and a name given twice
  // would be collected twice into the same files at once; both are left out here
  // and in the traversal alike.
  const std::vector<NamespaceElement> elements = NamespaceElements();
  if (elements.empty()) {
    Log("ERROR", "Error: Namespace is not specified", kConsoleOnly);
    return false;
  }
  Log("DEBUG", fmt::format("Namespaces is specified: {}", settings.Namespaces), kConsoleOnly);
  for (const NamespaceElement& element : elements) {
    const CommandRecord check =
        Client.Run(Client.Line().Word("get").Word("namespace").Value(element.name), CheckCall(element.name));
    if (check.ok()) continue;
    // A check cut short by a stop refuses nothing: the stop's own line says why the run ends.
    if (!check.went_wrong()) return false;
    // Many accounts may read what is in their namespaces but not the namespace object itself.
    if (RefusedToAccount(check) && MayListPods(element.name)) {
      Log("INFO",
          fmt::format("Namespace {} cannot be read as an object by this account; collecting what it may read",
                      element.name),
          kConsoleOnly);
      continue;
    }
    const bool endedByRunner = check.result == CommandResultKind::TimedOut;
    Log("ERROR",
        NamespaceRefusal(element.written, check.stderr_tail,
                         endedByRunner ? std::optional<std::string>(check.Reason()) : std::nullopt),
        kConsoleOnly);
    return false;
  }
  return true;
}

bool ContainerMonitorOperator::MayListPods(const std::string& ns) {
  const CommandRecord answer = Client.Run(Client.Line().Word("auth can-i list pods -n").Value(ns), CheckCall(ns));
  return answer.ok() && TrimSpace(answer.output) == "yes";
}

bool ContainerMonitorOperator::Init() {
  Log("INFO", fmt::format("Creating temporary directory for collected data: {}", Tree.Root()), kConsoleOnly);
  // "-p" makes missing parents of the destination. The work directory itself is
  // made by one mkdir call, which fails on any entry already under its name, a
  // symbolic link included: nothing planted there is ever written through.
  const CommandRecord parents = LocalExec(ShellLine().Word("mkdir -p").Value(settings.DstDir), kConsoleOnly);
  const int made = parents.ok() ? ::mkdir(Tree.Root().c_str(), 0755) : -1;
  if (made == 0) return true;
  if (parents.ok() && errno == EEXIST) {
    Log("ERROR", fmt::format("Error: work directory {} exists already", Tree.Root()), kConsoleOnly);
  } else {
    Log("ERROR", fmt::format("Error on creating dir {}", Tree.Root()), kConsoleOnly);
  }
  return false;
}

}  // namespace diagsnap
