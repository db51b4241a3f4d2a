#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "collector/operator.h"
#include "collector/shell.h"
#include "common/collected_tree.h"

namespace diagsnap {
namespace {

// A service text names a host: it also becomes part of a local file name and of
// the query's command line, so nothing beyond these characters is accepted.
bool IsServiceText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

struct SesqEntry {
  std::string service;
  std::string ns;
  std::string pod;
};

// An entry is "<service>,<namespace>,<pod>". Neither of the first two can hold a
// comma, so whatever follows the second comma is the pod.
SesqEntry ParseEntry(std::string_view entry) {
  SesqEntry parsed;
  const size_t first = entry.find(',');
  parsed.service = std::string(entry.substr(0, first));
  if (first == std::string_view::npos) return parsed;
  const size_t second = entry.find(',', first + 1);
  parsed.ns = std::string(entry.substr(first + 1, second == std::string_view::npos ? second : second - first - 1));
  if (second != std::string_view::npos) parsed.pod = std::string(entry.substr(second + 1));
  return parsed;
}

}  // namespace

void ContainerMonitorOperator::DiscoverSesq(const std::string& ns, const std::string& pod,
                                            const std::string& fileBase) {
  const CommandResult search = LocalExec(
      {"cat", ShellQuote(fileBase + tree::kDescribeExtension) +
                  " | grep 'SESSIONDB_EXTERNAL_SERVICE:' | sed 's/[ \t]*SESSIONDB_EXTERNAL_SERVICE:[ \t]*//g'"},
      false);
  const std::string service(TrimSpace(search.output));
  if (service.empty()) return;
  Log("DEBUG", "Found SESQ service in Pod env variables: " + service, false);
  if (!IsServiceText(service)) return;

  // Test and append are one step, so a service announced by several pods is
  // recorded once. The test compares whole service texts: a service whose name
  // is part of another's, or of a namespace or pod name, is still its own service.
  std::lock_guard<std::mutex> lock(SesqMutex);
  const bool recorded = std::any_of(SesqSrvcs.begin(), SesqSrvcs.end(),
                                    [&](const std::string& entry) { return ParseEntry(entry).service == service; });
  if (recorded) return;
  Log("DEBUG", "SESQ service data will be collected: " + service, false);
  SesqSrvcs.push_back(fmt::format("{},{},{}", service, ns, pod));
}

void ContainerMonitorOperator::HandleSesq() {
  std::vector<std::string> entries;
  {
    std::lock_guard<std::mutex> lock(SesqMutex);
    entries = SesqSrvcs;
  }
  for (const auto& entry : entries) {
    const SesqEntry sesq = ParseEntry(entry);
    Log("INFO", fmt::format("Collecting binq output for {} via {}/{}", sesq.service, sesq.ns, sesq.pod), false);
    const std::string service = ShellQuote(sesq.service);
    const std::string query = fmt::format("binq -ipport={}:{} -serverName=server -displayAllBins", service, SesqSvcPort);
    const std::string dump = fmt::format("{}/{}/{}", DstDir, DIR_TMP, tree::SessionDumpName(sesq.service));
    const CommandResult run =
        K8sExecRun("exec -i", sesq.ns, sesq.pod, fmt::format("-c debug -- {} > {}", query, ShellQuote(dump)));
    if (!run.ok()) {
      Log("ERROR",
          fmt::format("Error during collecting SESQ data for {} via pod {}/{}", sesq.service, sesq.ns, sesq.pod),
          false);
    }
  }
}

}  // namespace diagsnap
