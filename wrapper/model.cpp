#include "wrapper/model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>

#include "common/collected_tree.h"
#include "common/errors.h"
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
    auto text = decodeText(node[field.key], field.key);
    if (!text) return std::unexpected(text.error());
    entry.*field.member = std::move(*text);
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
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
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
std::vector<std::string> resourcesIn(const std::string& objsPath, const std::string& missingLine) {
  struct stat st {};
  if (::lstat(objsPath.c_str(), &st) != 0 && errno == ENOENT) {
    logLine(missingLine);
    return {};
  }
  return GetAllFiles(objsPath);
}

// The log a restarted container's previous instance left beside its own, or "".
std::string previousLogIn(const std::string& containerDirectory, const std::string& container) {
  const std::string path = containerDirectory + "/" + tree::PreviousLogName(container);
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : std::string();
}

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
    auto entry = decodeEntry(item);
    if (!entry) return std::unexpected(entry.error());
    status.ContainerStatuses.push_back(std::move(*entry));
  }
  return status;
}

Status& Status::getPodStatus(const std::string& podYamlPath) {
  std::string content;
  if (auto read = readWholeFile(podYamlPath); read) {
    content = std::move(*read);
  } else {
    logf("yamlFile.Get err   #{} ", read.error());
  }
  auto decoded = decodePodStatus(content);
  if (!decoded) fatalf("Unmarshal: {}", decoded.error());
  *this = std::move(*decoded);
  return *this;
}

std::vector<Container> getContainersInPod(const std::string& pod, const std::string& ns, const Status& podStatus) {
  std::vector<Container> containers;
  for (const std::string& directory : GetAllDirectories(pod)) {
    Container container;
    container.Name = lastElement(directory);
    // Every entry is looked at: with two of one name, the later one counts.
    for (const ContainerStatusEntry& entry : podStatus.ContainerStatuses) {
      if (entry.Name != container.Name) continue;
      container.ContainerID = lastElement(entry.ContainerID);  // "containerd://1f2e" -> "1f2e"
      container.Image = entry.Image;
    }
    container.DiagsnapLogFile = GetFileByExtension(directory, tree::kLogExtension);
    container.PreviousLogFile = previousLogIn(directory, container.Name);
    container.DiagsnapTarballFile = GetFileByExtension(directory, tree::kSnapshotExtension);
    container.NamespaceName = ns;
    containers.push_back(std::move(container));
  }
  return containers;
}

Namespace walkDirAndPopulateNamespaces(const std::string& namespacePath) {
  logf("Walk and Populate Namespace: {}", namespacePath);
  Namespace ns;
  ns.Name = namespacePath;
  for (const std::string& podDirectory : GetAllDirectoriesExceptObjs(namespacePath)) {
    Pod pod;
    pod.Name = podDirectory;
    pod.YamlPod = GetFileByExtension(podDirectory, tree::kYamlExtension);
    pod.DescribePod = GetFileByExtension(podDirectory, tree::kDescribeExtension);
    Status status;
    status.getPodStatus(pod.YamlPod);
    pod.Containers = getContainersInPod(podDirectory, namespacePath, status);
    ns.Pods.push_back(std::move(pod));
  }
  ns.Resources = resourcesIn(namespacePath + "/" + tree::kObjectsDir,
                             "No Namespace resources found in namespace: " + namespacePath);
  return ns;
}

ClusterInfo walkDirAndPopulateClusterInfo(const std::string& basePath) {
  ClusterInfo info;
  info.Resources = resourcesIn(basePath + "/" + tree::kObjectsDir, "No Cluster resources found");
  info.ClusterInfo = basePath + "/" + tree::kClusterDump;
  info.LogFile = basePath + "/" + tree::kRunLog;
  const std::vector<std::string> namespaceDirectories = GetAllDirectoriesExceptObjs(basePath);
  logf("Namespaces are: {}", bracketed(namespaceDirectories));
  for (const std::string& directory : namespaceDirectories) {
    logf("Going to populate Namespace {}", directory);
    info.Namespaces.push_back(walkDirAndPopulateNamespaces(directory));
  }
  return info;
}

}  // namespace diagsnap::wrapper
