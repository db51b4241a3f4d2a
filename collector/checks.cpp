// The three checks before any collection: a working client, existing namespaces
// and a work directory. The log file lives in that directory, so nothing here is
// written to it.

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "collector/operator.h"
#include "collector/shell.h"

namespace diagsnap {
namespace {

constexpr bool kConsoleOnly = false;

}  // namespace

bool ContainerMonitorOperator::K8sClientSelector() {
  if (!K8sClient.empty()) {
    // A client named by option is tried alone: the user asked for that one.
    Log("INFO", fmt::format("Client is specified: {}", K8sClient), kConsoleOnly);
    const CommandResult version = LocalExec({K8sClient, "version"}, kConsoleOnly);
    if (!version.ok()) {
      Log("ERROR", K8sClient + " client not found", kConsoleOnly);
      return false;
    }
    Log("INFO", version.output, kConsoleOnly);
    return true;
  }

  Log("DEBUG", "Client is not specified. Detecting...", kConsoleOnly);
  for (const char* candidate : {"kubectl", "oc"}) {
    K8sClient = candidate;
    const CommandResult version = LocalExec({K8sClient, "version"}, kConsoleOnly);
    if (!version.ok()) {
      Log("ERROR", K8sClient + " client not found", kConsoleOnly);
      K8sClient.clear();
    }
    Log("INFO", version.output, kConsoleOnly);
    if (!K8sClient.empty()) return true;
  }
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
  Log("DEBUG", fmt::format("Namespaces is specified: {}", Namespaces), kConsoleOnly);
  for (const NamespaceElement& element : elements) {
    const CommandResult check = LocalExec({K8sClient, "get", "namespace " + ShellQuote(element.name)}, kConsoleOnly);
    if (!check.ok()) {
      Log("ERROR", "Error: Namespace " + element.written + " does not exist", kConsoleOnly);
      return false;
    }
  }
  return true;
}

bool ContainerMonitorOperator::Init() {
  Log("INFO", fmt::format("Creating temporary directory for collected data: {}/{}", DstDir, DIR_TMP), kConsoleOnly);
  // "-p" makes missing parents of the destination. The work directory itself is
  // made by one mkdir call, which fails on any entry already under its name, a
  // symbolic link included: nothing planted there is ever written through.
  const CommandResult parents = LocalExec({"mkdir", "-p " + ShellQuote(DstDir)}, kConsoleOnly);
  const int made = parents.ok() ? ::mkdir(WorkDir().c_str(), 0755) : -1;
  if (made == 0) return true;
  if (parents.ok() && errno == EEXIST) {
    Log("ERROR", fmt::format("Error: work directory {} exists already", WorkDir()), kConsoleOnly);
  } else {
    Log("ERROR", fmt::format("Error on creating dir {}/{}", DstDir, DIR_TMP), kConsoleOnly);
  }
  return false;
}

}  // namespace diagsnap
