// Walking the cluster: every namespace at once, in each its pods at once and then
// its kinds, and after all namespaces the session stores, the cluster-scoped
// kinds and the cluster dump. Each level's "after" is a continuation (task_pool.h),
// so a waiting level holds no thread.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "collector/kind_scope.h"
#include "collector/names.h"
#include "collector/operator.h"
#include "common/text.h"

namespace diagsnap {
namespace {

// Every name listing prints each object's name followed by one space.
constexpr std::string_view kNameTemplate = "{{range .items}}{{.metadata.name}} {{end}}";
// The kind a namespace's pod listing reads, named as the kind listing names it.
constexpr std::string_view kPodsKind = "pods";

}  // namespace

void ContainerMonitorOperator::HandleCluster() {
  Log("INFO", "Handle namespaces: " + settings.Namespaces, false);
  Progress.Known(ProgressUnit::Namespace, static_cast<int64_t>(NamespaceElements().size()));
  TaskPool& tasks = Tasks();
  {
    const Join namespaces = After(tasks, [this] { ClusterScope(); });
    for (const auto& element : NamespaceElements()) {
      tasks.Post([this, ns = element.name, namespaces] { HandleNamespace(ns, namespaces); });
    }
  }
  tasks.Drain();
  Progress.Finish();  // no counter line follows it: the watch writes only held-back ones
}

void ContainerMonitorOperator::ClusterScope() {
  HandleSesq();
  MakeDirectory(Tree.ObjectsDir(""));
  HandleKinds("", After(Tasks(), [this] {
                Log("INFO", "Collecting cluster info", false);
                K8sExecRun(ShellLine().Word("cluster-info dump"), "", "", ShellLine().To(Tree.ClusterDump()),
                           ForTask("").Doing("dump"));
              }));
}

void ContainerMonitorOperator::HandleNamespace(const std::string& ns, Join done) {
  Log("INFO", "Collecting namespace: " + ns, false);
  ++Counts.namespaces;
  MakeDirectory(Tree.NamespaceDir(ns) + "/");

  const CommandRecord listing =
      Client.Run(Client.Line().Word("-n").Value(ns).Word("get pods --template").Value(kNameTemplate),
                 Call{TaskName(ns), TimeLimit::Command, Reading::Listing, false}.Doing("listing pods"));
  // What reached standard output is still used (usually nothing), but a pod list
  // that could not be had is never a silent gap.
  if (listing.went_wrong()) {
    Log("ERROR", fmt::format("Error on listing pods of namespace {}: {}", ns, WhyFailed(listing)), false);
  }
  // The pod listing is the namespace's first read: refused, the namespace's kinds
  // are skipped without a probe; read, its pods are listed as a kind whatever
  // another kind's refusal says.
  const auto scope = std::make_shared<KindScope>();
  scope->Note(kPodsKind, listing);

  const Join pods = After(Tasks(), [this, ns, done, scope] {
    MakeDirectory(Tree.ObjectsDir(ns) + "/");
    HandleKinds(ns,
                After(Tasks(),
                      [this, ns, done] {
                        Log("INFO", fmt::format("- Collecting namespace: {} is done", ns), false);
                        Progress.Done(ProgressUnit::Namespace);
                      }),
                scope);
  });
  const std::vector<std::string> podNames = ListedNames(listing.output);
  Progress.Known(ProgressUnit::Pod, static_cast<int64_t>(podNames.size()));
  for (const auto& pod : podNames) {
    Tasks().Post([this, ns, pod, pods] { HandlePod(ns, pod, pods); });
  }
}

void ContainerMonitorOperator::HandleKinds(const std::string& ns, Join done, std::shared_ptr<KindScope> scope) {
  // The local tr turns the client's one kind per line into one line of names.
  const std::string_view namespaced = ns.empty() ? "--namespaced=false" : "--namespaced=true";
  const CommandRecord listing = Client.Run(Client.Line()
                                               .Word("api-resources -o=name")
                                               .Word(namespaced)
                                               .Word("--sort-by=name")
                                               .Clause("| tr \"\\n\" \" \""),
                                           Call{TaskName(ns), TimeLimit::Command, Reading::PipedListing, false}
                                               .Doing("kind listing"));
  const std::vector<std::string> kinds = ListedNames(listing.output);
  if (kinds.empty()) return;
  if (!scope) scope = std::make_shared<KindScope>();
  const Join listed = After(Tasks(), [this, ns, scope, done] {
    if (const auto refused = scope->SkippedAfterRefusal()) Log("INFO", ScopeRefusalLine(ns, *refused), true);
  });
  // The first kind is listed alone, before the others start: an account refused
  // the whole scope is then refused once, and nothing else of it is tried.
  Tasks().Post([this, ns, kinds, scope, listed] {
    KindTask(ns, kinds.front(), *scope);
    for (size_t i = 1; i < kinds.size(); ++i) {
      Tasks().Post([this, ns, kind = kinds[i], scope, listed] { KindTask(ns, kind, *scope); });
    }
  });
}

void ContainerMonitorOperator::KindTask(const std::string& ns, const std::string& kind, KindScope& scope) {
  ShellLine line = Client.Line();
  if (!ns.empty()) line.Word("-n").Value(ns);
  line.Word("get").Value(kind).Word("--template").Value(kNameTemplate);
  const Call call = Call{TaskName(ns), TimeLimit::Command, Reading::Listing, false}.Doing("kind " + kind);
  if (!scope.MayTry(kind)) {
    Client.Skip(line, call);
    scope.CountSkipped();
    return;
  }
  const CommandRecord listing = Client.Run(line, call);
  scope.Note(kind, listing);
  // No objects here (or none that can be listed): nothing to write and nothing to say.
  if (TrimSpace(listing.output).empty()) return;
  HandleKind(ns, kind);
}

void ContainerMonitorOperator::HandleKind(const std::string& ns, const std::string& kind) {
  Log("INFO", "Collecting kind " + (ns.empty() ? kind : fmt::format("{}/{}", ns, kind)), false);
  HandleObjs(ns, kind, "", Tree.ObjectsFileBase(ns, kind));
}

void ContainerMonitorOperator::HandleObjs(const std::string& ns, const std::string& kind, const std::string& name,
                                          const std::string& fileBase) {
  // Only a pod is handled by name (from HandlePod): the narrowest task is then the pod's.
  const Call call = ForTask(ns, name);
  // Secrets are described (which leaves their values out) but never dumped as YAML.
  if (kind != "secrets") {
    const CommandRecord yaml = K8sExecRun(ShellLine().Word("get").Value(kind), ns, name,
                                          ShellLine().Word("-o yaml").To(WorkTree::YamlOf(fileBase)),
                                          call.Doing(kind + " YAML"));
    if (yaml.went_wrong()) Log("ERROR", fmt::format("Error on collecting {}/{}", kind, name), false);
  }

  // The description's redirect has always stood after two spaces.
  const CommandRecord description = K8sExecRun(ShellLine().Word("describe").Value(kind), ns, name,
                                               ShellLine().Word("").To(WorkTree::DescriptionOf(fileBase)),
                                               call.Doing(kind + " description"));
  if (description.went_wrong()) {
    Log("ERROR", fmt::format("Error on collecting describe {}/{}\nerror:{}", kind, name, description.Reason()),
        false);
  }

  // Only a single pod's description (from HandlePod) is searched for a session store.
  if (kind == "pod") DiscoverSesq(ns, name, fileBase);
}

}  // namespace diagsnap
