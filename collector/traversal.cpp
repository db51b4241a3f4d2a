#include <string>

#include <fmt/format.h>

#include "collector/names.h"
#include "collector/operator.h"
#include "collector/shell.h"
#include "collector/tasks.h"
#include "common/collected_tree.h"

namespace diagsnap {
namespace {

// Every name listing prints each object's name followed by one space.
constexpr std::string_view kNameTemplate = "'{{range .items}}{{.metadata.name}} {{end}}'";

}  // namespace

void ContainerMonitorOperator::HandleCluster() {
  Log("INFO", "Handle namespaces: " + Namespaces, false);

  {
    TaskGroup namespaces;
    for (const auto& element : NamespaceElements()) {
      namespaces.Start([this, ns = element.name] { HandleNamespace(ns); });
    }
    namespaces.Wait();
  }

  HandleSesq();

  LocalExec({"mkdir", "-p", ShellQuote(fmt::format("{}/{}/{}", DstDir, DIR_TMP, tree::kObjectsDir))}, false);
  HandleKinds("");

  Log("INFO", "Collecting cluster info", false);
  const std::string dump = fmt::format("{}/{}/{}", DstDir, DIR_TMP, tree::kClusterDump);
  K8sExecRun("cluster-info dump", "", "", "> " + ShellQuote(dump));
}

void ContainerMonitorOperator::HandleNamespace(const std::string& ns) {
  Log("INFO", "Collecting namespace: " + ns, false);
  LocalExec({"mkdir", "-p", ShellQuote(fmt::format("{}/{}/{}/", DstDir, DIR_TMP, ns))}, false);

  // A failed listing is taken for what reached standard output: usually nothing.
  const CommandResult listing =
      LocalExec({K8sClient, fmt::format("-n {} get pods --template {}", ShellQuote(ns), kNameTemplate)}, false);

  {
    TaskGroup pods;
    for (const auto& pod : ListedNames(listing.output)) {
      pods.Start([this, ns, pod] { HandlePod(ns, pod); });
    }
    pods.Wait();
  }

  LocalExec({"mkdir", "-p", ShellQuote(fmt::format("{}/{}/{}/{}/", DstDir, DIR_TMP, ns, tree::kObjectsDir))}, false);
  HandleKinds(ns);
  Log("INFO", fmt::format("- Collecting namespace: {} is done", ns), false);
}

void ContainerMonitorOperator::HandleKinds(const std::string& ns) {
  // The local tr turns the client's one kind per line into one line of names.
  const std::string_view scope = ns.empty() ? "false" : "true";
  const CommandResult listing = LocalExec(
      {K8sClient, fmt::format("api-resources -o=name --namespaced={} --sort-by=name | tr \"\\n\" \" \"", scope)},
      false);

  TaskGroup kinds;
  for (const auto& kind : ListedNames(listing.output)) {
    kinds.Start([this, ns, kind] { KindTask(ns, kind); });
  }
  kinds.Wait();
}

void ContainerMonitorOperator::KindTask(const std::string& ns, const std::string& kind) {
  const CommandResult listing =
      ns.empty()
          ? LocalExec({K8sClient, "get", fmt::format("{} --template {}", ShellQuote(kind), kNameTemplate)}, false)
          : LocalExec({K8sClient, fmt::format("-n {} get {} --template {}", ShellQuote(ns), ShellQuote(kind),
                                              kNameTemplate)},
                      false);
  // No objects here (or none that can be listed): nothing to write and nothing to say.
  if (TrimSpace(listing.output).empty()) return;
  HandleKind(ns, kind);
}

void ContainerMonitorOperator::HandleKind(const std::string& ns, const std::string& kind) {
  const std::string display = ns.empty() ? kind : fmt::format("{}/{}", ns, kind);
  const std::string directory =
      ns.empty() ? std::string(tree::kObjectsDir) : fmt::format("{}/{}", ns, tree::kObjectsDir);
  Log("INFO", "Collecting kind " + display, false);
  const std::string directoryPath = fmt::format("{}/{}/{}", DstDir, DIR_TMP, directory);
  HandleObjs(ns, kind, "", fmt::format("{}/{}", directoryPath, kind));
}

void ContainerMonitorOperator::HandleObjs(const std::string& ns, const std::string& kind, const std::string& name,
                                          const std::string& fileBase) {
  // Secrets are described (which leaves their values out) but never dumped as YAML.
  if (kind != "secrets") {
    const CommandResult yaml =
        K8sExecRun("get " + ShellQuote(kind), ns, name, "-o yaml > " + ShellQuote(fileBase + tree::kYamlExtension));
    if (!yaml.ok()) Log("ERROR", fmt::format("Error on collecting {}/{}", kind, name), false);
  }

  const CommandResult description =
      K8sExecRun("describe " + ShellQuote(kind), ns, name, " > " + ShellQuote(fileBase + tree::kDescribeExtension));
  if (!description.ok()) {
    Log("ERROR", fmt::format("Error on collecting describe {}/{}\nerror:{}", kind, name, *description.error), false);
  }

  // Only a single pod's description (from HandlePod) is searched for a session store.
  if (kind == "pod") DiscoverSesq(ns, name, fileBase);
}

}  // namespace diagsnap
