/*
 * Turns the model of a collected cluster into sub-packages of command outputs.
 * createSubPackageObjects pairs each usable file with the kubectl command line it stands for;
 * nothing here runs kubectl. createSubPackageForResources hands each non-empty list to
 * createAndPopulateSubPackage, which lays out the directories, files the objects under the MD5 of
 * their command lines and writes the manifest. A lost pod file is only recorded in the report, but
 * a failed step while building ends the run and leaves on disk what was already written.
 */
#include "wrapper/resources.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "common/collected_tree.h"
#include "common/errors.h"
#include "common/try.h"
#include "wrapper/fs_helpers.h"
#include "wrapper/logger.h"
#include "wrapper/settings.h"

namespace diagsnap::wrapper {
namespace {

constexpr const char* kSubmanifestVersion = "3.0.0";
constexpr const char* kCollectLogName = "diagsnap-collect.log";

// The last path element without its extension ("a.b" for .../a.b.yaml).
std::string fileNameWithoutExtension(const std::string& path) {
  const std::string name = lastElement(path);
  // The extension counts its dot: nodes.yaml has 10 bytes, less 5 for .yaml, which keeps "nodes".
  return name.substr(0, name.size() - pathExtension(path).size());
}

// Files the object under the command line of its dump kind; a file of any
// other extension (".yml", ".YAML", none) is no dump and is skipped.
void addObjectFile(std::vector<ObjectInfo>& list, const std::string& path, const std::string& yamlCommand,
                   const std::string& describeCommand) {
  const std::string extension = pathExtension(path);
  if (extension == tree::kYamlExtension) {
    list.push_back({path, yamlCommand});
  } else if (extension == tree::kDescribeExtension) {
    list.push_back({path, describeCommand});
  }
}

Outcome<> makeDirectoriesFor(const std::string& path) {
  auto made = makeDirectories(path);
  if (!made) return failWith(fmt::format("Not able to create dir: {}, err: {}", path, made.error()));
  return {};
}

// An empty file, created or truncated (0666 before the creation mask).
Outcome<> createEmptyFile(const std::string& path) {
  // O_TRUNC empties a log left by an earlier run into the same directory.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return failWith(fmt::format("Not able to create file: {}, err: open {}: {}", path, path, SystemErrorText(errno)));
  }
  ::close(fd);
  return {};
}

}  // namespace

Outcome<std::string> md5Hex(const std::string& text) {
  // EVP_MAX_MD_SIZE has room for the largest digest OpenSSL makes; MD5 sets length to 16.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    return failWith("Not able to compute the MD5 digest of command: " + text);
  }
  std::string hex;
  // Two digits per byte keep leading zeros, so byte 10 gives "0a" and the text is always 32 digits
  // long; containerSubpackageName cuts its prefix from it.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

SubPackageObjects createSubPackageObjects(const ClusterInfo& clusterInfo, WrapReport& report) {
  SubPackageObjects objects;
  for (const auto& path : clusterInfo.Resources) {
    const std::string file = fileNameWithoutExtension(path);
    // Both command lines are built for each file and the extension picks one: nodes.yaml is filed
    // as "kubectl get nodes -o yaml", nodes.describe as "kubectl describe nodes".
    addObjectFile(objects.ClusterInfo, path, fmt::format("kubectl get {} -o yaml", file),
                  fmt::format("kubectl describe {}", file));
  }
  for (const auto& ns : clusterInfo.Namespaces) {
    const std::string nsName = lastElement(ns.Name);
    for (const auto& path : ns.Resources) {
      const std::string file = fileNameWithoutExtension(path);
      addObjectFile(objects.NamespaceInfo, path, fmt::format("kubectl -n {} get {} -o yaml", nsName, file),
                    fmt::format("kubectl -n {} describe {}", nsName, file));
    }
    for (const auto& pod : ns.Pods) {
      const std::string podName = lastElement(pod.Name);
      const std::string part = nsName + "/" + podName;
      // A pod whose file the collector could not write (a name too long for a
      // file, a failed or cancelled command) is that pod's loss only.
      const struct {
        // A reference into clusterInfo, which outlives this table.
        const std::string& path;
        const char* what;
        SkippedKind kind;
        std::string command;
        // Empty for a usable file. The description's is always empty, so a description is either
        // missing or filed.
        std::string_view problem;
      } files[] = {{pod.YamlPod, "YAML", SkippedKind::PodYaml,
                    fmt::format("kubectl -n {} get pod {} -o yaml", nsName, podName), pod.YamlProblem},
                   {pod.DescribePod, "description", SkippedKind::PodDescription,
                    fmt::format("kubectl -n {} describe pod {}", nsName, podName), {}}};
      // The path is tested before the problem, so a file ends in one way only: recorded as
      // missing, recorded with its problem, or filed.
      for (const auto& file : files) {
        if (file.path.empty()) {
          recordSkipped(report, file.kind, part, "missing",
                        fmt::format("Pod {} of {} is missing, skipped in pod-Info", file.what, part));
        } else if (!file.problem.empty()) {
          // Cut off by a command's time limit or not YAML at all: not the output it stands for.
          recordSkipped(report, file.kind, part, std::string(file.problem),
                        fmt::format("Pod {} of {} cannot be read, skipped: {}", file.what, part, file.problem));
        } else {
          objects.PodInfo.push_back({file.path, file.command});
        }
      }
    }
  }
  return objects;
}

Outcome<std::vector<Subpackage>> createSubPackageForResources(const SubPackageObjects& objects,
                                                              const std::string& renderPath) {
  std::vector<Subpackage> made;
  // The order of this table is the order of the returned entries.
  const std::pair<const std::vector<ObjectInfo>*, const char*> lists[] = {
      {&objects.ClusterInfo, "cluster-Info"}, {&objects.NamespaceInfo, "namespace-Info"}, {&objects.PodInfo, "pod-Info"}};
  for (const auto& [list, name] : lists) {
    // An empty list gets neither a directory nor a root-manifest entry.
    if (list->empty()) continue;
    auto entry = TRY(createAndPopulateSubPackage(*list, name, renderPath));
    made.push_back(std::move(entry));
  }
  return made;
}

Outcome<Subpackage> createAndPopulateSubPackage(const std::vector<ObjectInfo>& objects, const std::string& name,
                                                const std::string& renderPath) {
  const std::string subPackageRenderPath = renderPath + "/" + kSubpackagesDir + "/" + name + "/" + "diagsnap";
  const std::string logDir = renderPath + "/" + "diagsnap" + "/" + "subpackage-logs";

  // Both calls run while the list is built, before the first result is checked. The directories
  // must come before the files created in them below.
  for (const Outcome<>& step : {makeDirectoriesFor(subPackageRenderPath + "/" + "filesystem"),
                                makeDirectoriesFor(logDir)}) {
    TRY(step);
  }
  // Both logs stay empty, but the manifest's Logfile and the entry's PackageLog name them, so they
  // have to exist.
  for (const std::string& file : {subPackageRenderPath + "/" + kCollectLogName, logDir + "/" + name + ".log"}) {
    TRY(createEmptyFile(file));
  }

  const std::string workingDir = workingDirectoryOrEmpty();
  // Objects with the same command line are told apart by a counter per digest.
  std::map<std::string, int> sumMap;
  std::vector<Command> commands;
  for (const auto& object : objects) {
    const auto cksum = TRY(md5Hex(object.Command));
    // A new digest starts at 0. Two objects with the same command line go to
    // commands/<digest>/0/out and commands/<digest>/1/out; without the counter the second would be
    // placed on the first.
    const int n = sumMap[cksum]++;
    const std::string cmdOutPath = "commands/" + cksum + "/" + std::to_string(n);
    const std::string cmdFullPath = cleanPath(subPackageRenderPath + "/" + cmdOutPath);
    TRY(makeDirectoriesFor(cmdFullPath));
    TRY(PlaceFile(object.FilePath, cmdFullPath + "/out"));
    // The output path is relative to the sub-package directory, so the manifest does not depend on
    // renderPath.
    Command command{object.Command, workingDir, {}, cmdOutPath + "/out", 0};
    // The time of filing, not the time the collector ran the command.
    command.TS.Start = clockReading();
    command.TS.Stop = clockReading();
    commands.push_back(std::move(command));
  }

  Manifest manifest;
  manifest.Version = kSubmanifestVersion;
  manifest.TS.Start = clockReading();
  manifest.TS.Stop = clockReading();
  manifest.PkgType = "container";
  manifest.Commands = std::move(commands);
  manifest.Logfile = kCollectLogName;
  manifest.FileSystemDir = "filesystem";
  manifest.RootDir = "diagsnap";
  TRY(manifest.addManifest(subPackageRenderPath));

  Subpackage entry;
  // This function leaves a directory, subpackages/<name>/diagsnap; the entry already names the
  // archive.
  entry.Path = "subpackages/" + name + ".tar.gz";
  entry.SubpkgType = "container";
  entry.TS.Start = clockReading();
  entry.Name = name;
  entry.ID = std::string(kResourceContainerID);
  entry.Image = std::string(kResourceContainerImage);
  entry.PackageLog = "subpackage-logs/" + name + ".log";
  return entry;
}

}  // namespace diagsnap::wrapper
