#include "wrapper/model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>

#include "common/collected_tree.h"
#include "common/errors.h"
#include "common/run_status.h"
#include "common/try.h"
#include "wrapper/fs_helpers.h"
#include "wrapper/logger.h"

namespace diagsnap::wrapper {
namespace {

// "line 2, column 9: status is not a mapping": where the pod file has the wrong shape.
std::string shapeError(const YAML::Node& node, const std::string& problem) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return problem;
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) + ": " + problem;
}

// A key that is absent or null reads as empty text, while a mapping or a list under it is an
// error. The absent case must be tested first: asking an undefined node for its type or position
// throws.
std::expected<std::string, std::string> decodeText(const YAML::Node& node, const std::string& key) {
  if (!node || node.IsNull()) return std::string();
  if (!node.IsScalar()) return std::unexpected(shapeError(node, key + " is not a text"));
  return node.Scalar();
}

std::expected<ContainerStatusEntry, std::string> decodeEntry(const YAML::Node& node) {
  ContainerStatusEntry entry;
  if (node.IsNull()) return entry;
  if (!node.IsMap()) return std::unexpected(shapeError(node, "a container status is not a mapping"));
  struct Field {
    const char* key;
    std::string ContainerStatusEntry::*member;
  };
  for (const Field& field : {Field{"containerID", &ContainerStatusEntry::ContainerID},
                             Field{"image", &ContainerStatusEntry::Image}, Field{"name", &ContainerStatusEntry::Name}}) {
    auto text = TRY(decodeText(node[field.key], field.key));
    entry.*field.member = std::move(text);
  }
  return entry;
}

std::expected<std::string, std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + SystemErrorText(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any data arrives; the same read is then tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read's error is saved first.
      const int err = errno;
      ::close(fd);
      return std::unexpected("read " + path + ": " + SystemErrorText(err));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// Object files of an "objs" directory; a tree without one has none.
Outcome<std::vector<std::string>> resourcesIn(const std::string& objsPath, const std::string& missingLine) {
  struct stat st {};
  // Only a path that does not exist counts as having no resources. After any other lstat failure
  // GetAllFiles is still called and its outcome decides.
  if (::lstat(objsPath.c_str(), &st) != 0 && errno == ENOENT) {
    logLine(missingLine);
    return std::vector<std::string>();
  }
  return GetAllFiles(objsPath);
}

// The log a restarted container's previous instance left beside its own, or "".
std::string previousLogIn(const std::string& containerDirectory, const std::string& container) {
  const std::string path = containerDirectory + "/" + tree::PreviousLogName(container);
  struct stat st {};
  // lstat does not follow links, so a symbolic link or a directory of that name does not count as
  // a previous log.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : std::string();
}

// Why a file is less than its command's output, from how the collector's record
// says the command ended; empty when it ran to its end or the record does not say.
std::string cutShortBy(const CommandResults& results, const std::string& fromTop) {
  const auto it = results.find(fromTop);
  if (it == results.end()) return {};
  if (it->second == ResultName(CommandResultKind::TimedOut)) return "its command timed out";
  if (it->second == ResultName(CommandResultKind::Cancelled)) return "its command was cancelled";
  return {};
}

// The pod's status from its YAML, unless the YAML is known to be cut short.
std::expected<Status, std::string> podStatusOf(const Pod& pod, const std::string& namespacePath,
                                               const CommandResults& results) {
  if (!pod.YamlPod.empty()) {
    // <ns>/<pod>/<file>, as the record names it.
    const std::string fromTop =
        lastElement(namespacePath) + "/" + lastElement(pod.Name) + "/" + lastElement(pod.YamlPod);
    if (std::string cut = cutShortBy(results, fromTop); !cut.empty()) return std::unexpected(std::move(cut));
  }
  return getPodStatus(pod.YamlPod);
}

// Items "a" and "b" give "[a b]", and an empty list gives "[]".
std::string bracketed(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += " ";
    out += items[i];
  }
  return out + "]";
}

}  // namespace

std::expected<Status, std::string> decodePodStatus(const std::string& text) {
  YAML::Node loaded;
  try {
    loaded = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  const YAML::Node& document = loaded;  // const: looking a key up must not add it
  Status status;
  if (!document || document.IsNull()) return status;
  if (!document.IsMap()) return std::unexpected(shapeError(document, "the document is not a mapping"));
  const YAML::Node podStatus = document["status"];
  if (!podStatus || podStatus.IsNull()) return status;
  if (!podStatus.IsMap()) return std::unexpected(shapeError(podStatus, "status is not a mapping"));
  const YAML::Node list = podStatus["containerStatuses"];
  if (!list || list.IsNull()) return status;
  if (!list.IsSequence()) return std::unexpected(shapeError(list, "containerStatuses is not a list"));
  for (const YAML::Node& item : list) {
    auto entry = TRY(decodeEntry(item));
    status.ContainerStatuses.push_back(std::move(entry));
  }
  return status;
}

// A failed read leaves content empty, and empty text decodes to an empty Status, so an absent pod
// file is no error here.
std::expected<Status, std::string> getPodStatus(const std::string& podYamlPath) {
  std::string content;
  if (auto read = readWholeFile(podYamlPath); read) {
    content = std::move(*read);
  } else {
    logf("yamlFile.Get err   #{} ", read.error());
  }
  return decodePodStatus(content);
}

Outcome<std::vector<Container>> getContainersInPod(const std::string& pod, const std::string& ns,
                                                   const Status& podStatus) {
  const auto directories = TRY(GetAllDirectories(pod));
  std::vector<Container> containers;
  for (const std::string& directory : directories) {
    Container container;
    container.Name = lastElement(directory);
    // Every entry is looked at: with two of one name, the later one counts.
    for (const ContainerStatusEntry& entry : podStatus.ContainerStatuses) {
      if (entry.Name != container.Name) continue;
      container.ContainerID = lastElement(entry.ContainerID);  // "containerd://1f2e" -> "1f2e"
      container.Image = entry.Image;
    }
    auto log = TRY(GetFileByExtension(directory, tree::kLogExtension, tree::PreviousLogName(container.Name)));
    auto tarball = TRY(GetFileByExtension(directory, tree::kSnapshotExtension));
    container.DiagsnapLogFile = std::move(log);
    container.PreviousLogFile = previousLogIn(directory, container.Name);
    container.DiagsnapTarballFile = std::move(tarball);
    container.NamespaceName = ns;
    containers.push_back(std::move(container));
  }
  return containers;
}

Outcome<Namespace> walkDirAndPopulateNamespaces(const std::string& namespacePath, const CommandResults& results) {
  logf("Walk and Populate Namespace: {}", namespacePath);
  Namespace ns;
  ns.Name = namespacePath;
  const auto podDirectories = TRY(GetAllDirectoriesExceptObjs(namespacePath));
  for (const std::string& podDirectory : podDirectories) {
    Pod pod;
    pod.Name = podDirectory;
    auto yaml = TRY(GetFileByExtension(podDirectory, tree::kYamlExtension));
    auto describe = TRY(GetFileByExtension(podDirectory, tree::kDescribeExtension));
    pod.YamlPod = std::move(yaml);
    pod.DescribePod = std::move(describe);
    auto status = podStatusOf(pod, namespacePath, results);
    if (!status) pod.YamlProblem = status.error();
    auto containers = TRY(getContainersInPod(podDirectory, namespacePath, status.value_or(Status{})));
    pod.Containers = std::move(containers);
    ns.Pods.push_back(std::move(pod));
  }
  auto resources = TRY(resourcesIn(namespacePath + "/" + tree::kObjectsDir,
                                   "No Namespace resources found in namespace: " + namespacePath));
  ns.Resources = std::move(resources);
  return ns;
}

Outcome<ClusterInfo> walkDirAndPopulateClusterInfo(const std::string& basePath, const CommandResults& results) {
  ClusterInfo info;
  auto resources = TRY(resourcesIn(basePath + "/" + tree::kObjectsDir, "No Cluster resources found"));
  info.Resources = std::move(resources);
  info.ClusterInfo = basePath + "/" + tree::kClusterDump;
  info.LogFile = basePath + "/" + tree::kRunLog;
  const auto namespaceDirectories = TRY(GetAllDirectoriesExceptObjs(basePath));
  logf("Namespaces are: {}", bracketed(namespaceDirectories));
  for (const std::string& directory : namespaceDirectories) {
    logf("Going to populate Namespace {}", directory);
    auto ns = TRY(walkDirAndPopulateNamespaces(directory, results));
    info.Namespaces.push_back(std::move(ns));
  }
  return info;
}

}  // namespace diagsnap::wrapper
