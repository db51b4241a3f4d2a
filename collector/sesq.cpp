// Session stores: a pod announces one in its environment, and after every
// namespace has been walked each store is dumped once through the debug
// container of the pod that announced it first.

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "collector/operator.h"
#include "common/text.h"

namespace diagsnap {
namespace {

// A service text names a host: it also becomes part of a local file name and of
// the query's command line, so nothing beyond these characters is accepted.
bool IsServiceText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

}  // namespace

void ContainerMonitorOperator::DiscoverSesq(const std::string& ns, const std::string& pod,
                                            const std::string& fileBase) {
  const CommandRecord search = LocalExec(
      ShellLine()
          .Word("cat")
          .Value(WorkTree::DescriptionOf(fileBase))
          .Clause("| grep 'SESSIONDB_EXTERNAL_SERVICE:' | sed 's/[ \t]*SESSIONDB_EXTERNAL_SERVICE:[ \t]*//g'"),
      false);
  const std::string service(TrimSpace(search.output));
  if (service.empty()) return;
  Log("DEBUG", "Found SESQ service in Pod env variables: " + service, false);
  if (!IsServiceText(service)) return;
  // A service announced by several pods is recorded once, through the first.
  if (Sesq.Record({service, ns, pod})) Log("DEBUG", "SESQ service data will be collected: " + service, false);
}

void ContainerMonitorOperator::HandleSesq() {
  for (const SessionStore& store : Sesq.All()) {
    Log("INFO", fmt::format("Collecting binq output for {} via {}/{}", store.service, store.ns, store.pod), false);
    ShellLine query;
    query.Word("binq")
        .Value(fmt::format("-ipport={}:{}", store.service, settings.SesqSvcPort))
        .Word("-serverName=server -displayAllBins")
        .To(Tree.SessionDump(store.service));
    const ContainerRef debug{store.ns, store.pod, "debug"};
    const CommandRecord run =
        K8sExec(debug, query, ForTask(debug.ns, debug.pod, debug.container).Doing("session store dump"));
    if (run.went_wrong()) {
      Log("ERROR",
          fmt::format("Error during collecting SESQ data for {} via pod {}/{}{}", store.service, store.ns, store.pod,
                      debug.Tag()),
          false);
    }
  }
}

}  // namespace diagsnap
