#pragma once
// The collected tree model: paths of an unpacked collected archive, with each
// container's ID and image read from its pod's status.

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "wrapper/failure.h"

namespace diagsnap::wrapper {

struct Container {
  std::string Name;                 // "name": directory's last element
  std::string DiagsnapTarballFile;  // "diagsnapfile": first .gz, or ""
  std::string DiagsnapLogFile;      // "diagsnaplogfile": first .log but the previous log, or "" when not collected
  std::string PreviousLogFile;      // <name>.previous.log when the container restarted, or ""
  std::string Image;                // "image"
  std::string ContainerID;          // "id": after the last "/"
  std::string NamespaceName;        // "namespace": the namespace directory's path
};

struct Pod {
  std::string Name;         // "name": pod directory path
  std::string DescribePod;  // "describepod"
  std::string YamlPod;      // "yamlpod"
  std::vector<Container> Containers;
  // Why YamlPod could not be read (cut short, its command ended early by the
  // collector, not YAML, the wrong shape), or "".
  // The pod's status is then unknown and the file is left out of pod-Info.
  std::string YamlProblem;
};

struct Namespace {
  std::string Name;  // namespace directory path
  std::vector<std::string> Resources;
  std::vector<Pod> Pods;
};

struct ClusterInfo {
  std::string LogFile;      // basePath + "/diagsnap.log"
  std::string ClusterInfo;  // basePath + "/cluster-info"
  std::vector<std::string> Resources;
  std::vector<Namespace> Namespaces;
};

struct ContainerStatusEntry {
  std::string ContainerID;  // "containerID"
  std::string Image;        // "image"
  std::string Name;         // "name"
};

// The part of a pod's YAML that is decoded: status.containerStatuses.
struct Status {
  std::vector<ContainerStatusEntry> ContainerStatuses;
};

// How the collector's command for a file of the tree ended, as its status record
// names it ("ok", "timed-out", ...), by the file's path from the top of the tree
// (the command entry's "file" and "result"). A file without an entry counts as
// its command's whole output.
using CommandResults = std::map<std::string, std::string, std::less<>>;

// Reads podYamlPath (may be ""; an unreadable file is logged and reads as empty).
// The error says why a file's text is no pod status: a pod YAML cut off by a
// command time limit or a run stopped early costs that pod's status only.
std::expected<Status, std::string> getPodStatus(const std::string& podYamlPath);

// The decoding behind getPodStatus: empty text or a document without the keys
// gives an empty Status; the error says what did not fit.
std::expected<Status, std::string> decodePodStatus(const std::string& text);

// A pod YAML whose command results names "timed-out" or "cancelled" is not read:
// it stops where the command was ended, perhaps at a line break, and would parse
// as if whole; its YamlProblem says why.
Outcome<ClusterInfo> walkDirAndPopulateClusterInfo(const std::string& basePath, const CommandResults& results = {});
Outcome<Namespace> walkDirAndPopulateNamespaces(const std::string& namespacePath,
                                                const CommandResults& results = {});
Outcome<std::vector<Container>> getContainersInPod(const std::string& pod, const std::string& ns,
                                                   const Status& podStatus);

}  // namespace diagsnap::wrapper
