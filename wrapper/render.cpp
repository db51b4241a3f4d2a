#include "wrapper/render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/collected_tree.h"
#include "common/errors.h"
#include "wrapper/fs_helpers.h"
#include "wrapper/logger.h"
#include "wrapper/manifest.h"
#include "wrapper/resources.h"
#include "wrapper/untar.h"
#include "wrapper/wrap_paths.h"

namespace diagsnap::wrapper {
namespace {

constexpr const char* kArchiveExtension = ".tar.gz";
constexpr const char* kSubpackageLogsDir = "diagsnap/subpackage-logs";

constexpr const char* kRootManifestVersion = "4.0.0";
constexpr const char* kProductName = "NIMBUS QGX";
constexpr const char* kProductVersion = "2022.0.0.1.0";
constexpr const char* kProductBuild = "0.1.0";
constexpr size_t kShortContainerIDLength = 12;

// Whether path is below directory, comparing their absolute, clean forms.
bool liesInside(const std::string& path, const std::string& directory) {
  const auto absolute = absolutePath(path);
  const auto absoluteDirectory = absolutePath(directory);
  return absolute && absoluteDirectory && absolute->starts_with(*absoluteDirectory + "/");
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Directory part of a clean absolute path ("/" for a file at the root).
std::string directoryOf(const std::string& absolutePath) {
  const size_t slash = absolutePath.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : absolutePath.substr(0, slash);
}

// Removal failures are passed over: a stale tree only costs disk space, and the
// caller's next step reports anything that actually matters.
void removeTreeQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Opens path read-only; the error reads like "open <path>: <reason>".
std::expected<int, std::string> openForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + SystemErrorText(errno));
  return fd;
}

Subpackage containerEntry(const std::string& subpackageName, const Container& container, const ZonedTime& start) {
  Subpackage entry;
  entry.Path = "subpackages/" + subpackageName + ".tar.gz";
  entry.SubpkgType = "container";
  entry.TS.Start = start;
  entry.TS.Stop = clockReading();
  entry.Name = subpackageName;
  entry.ID = container.ContainerID.substr(0, kShortContainerIDLength);
  entry.Image = container.Image;
  entry.PackageLog = "subpackage-logs/" + subpackageName + ".log";
  return entry;
}

// A restarted container's previous log goes beside its log, under the same name
// with the previous log's suffix; the manifests do not list it.
void copyPreviousLog(const Container& container, const std::string& subpackageName, const std::string& renderPath) {
  if (container.PreviousLogFile.empty()) return;
  CopyFile(container.PreviousLogFile,
           renderPath + "/" + kSubpackageLogsDir + "/" + subpackageName + tree::kPreviousLogSuffix);
}

// One container's sub-package directory and log; gives its root-manifest entry
// only when its snapshot was unpacked and has what the package needs.
std::optional<Subpackage> renderContainer(const Namespace& ns, const Pod& pod, const Container& container,
                                          const std::string& renderPath) {
  const ZonedTime start = clockReading();
  const std::string subpackageName = lastElement(ns.Name) + "__" + lastElement(pod.Name) + "__" + container.Name;
  const std::string diagsnapTarNewDir = renderPath + "/" + kSubpackagesDir + "/" + subpackageName;
  if (auto made = makeDirectories(diagsnapTarNewDir); !made) {
    fatalf("Could not Create directory: {}, error: {}", diagsnapTarNewDir, made.error());
  }
  logf("Created dir: {}\n", diagsnapTarNewDir);

  CopyFile(container.DiagsnapLogFile, renderPath + "/" + kSubpackageLogsDir + "/" + subpackageName + ".log");
  copyPreviousLog(container, subpackageName, renderPath);
  if (container.DiagsnapTarballFile.empty()) return std::nullopt;

  auto fd = openForReading(container.DiagsnapTarballFile);
  if (!fd) fatalf("Could not read file: {}, error: {}", container.DiagsnapTarballFile, fd.error());
  auto unpacked = UnGZipTarFile(diagsnapTarNewDir, *fd);
  ::close(*fd);
  if (!unpacked) fatal(unpacked.error());

  if (!verifiedSubpackage(diagsnapTarNewDir)) return std::nullopt;
  return containerEntry(subpackageName, container, start);
}

}  // namespace

std::expected<WrapPaths, std::string> deriveWrapPaths(const std::string& srcFile, const std::string& destFile,
                                                      const std::string& tmpFilePath) {
  auto absoluteSource = absolutePath(srcFile);
  if (!absoluteSource) return std::unexpected(fmt::format("Cannot get absolute path of srcFile file: {}", srcFile));
  WrapPaths paths;
  paths.absoluteSource = *absoluteSource;
  const std::string sourceDirectory = directoryOf(paths.absoluteSource);
  paths.baseFileName = lastElement(paths.absoluteSource);
  paths.baseFileNameWithoutExt = paths.baseFileName;
  if (paths.baseFileNameWithoutExt.ends_with(kArchiveExtension)) {
    paths.baseFileNameWithoutExt.resize(paths.baseFileNameWithoutExt.size() - std::string(kArchiveExtension).size());
  }

  if (destFile.empty()) {
    paths.destination = sourceDirectory + "/Triage_" + paths.baseFileName;
  } else if (destFile.front() == '/') {
    paths.destination = destFile;
  } else {
    // tar runs inside the render directory, which is removed afterwards: a
    // relative destination must not be taken from there.
    auto absoluteDestination = absolutePath(destFile);
    if (!absoluteDestination) {
      return std::unexpected(fmt::format("Cannot get absolute path of destination file: {}", destFile));
    }
    paths.destination = *absoluteDestination;
  }

  paths.tempDirectory = (tmpFilePath.empty() ? sourceDirectory : tmpFilePath) + "/tmp_" + paths.baseFileNameWithoutExt;
  paths.basePath = paths.tempDirectory + "/tmp_diagsnap";
  paths.renderPath = paths.tempDirectory + "/diagsnap";
  return paths;
}

void Wrap(const std::string& srcFile, const std::string& destFile, const std::string& tmpFilePath) {
  if (!pathExists(srcFile) || !srcFile.ends_with(kArchiveExtension)) {
    fatal("Source File does not exist or not a .tar.gz file");
  }
  auto paths = deriveWrapPaths(srcFile, destFile, tmpFilePath);
  if (!paths) fatal(paths.error());
  // The temporary directory is removed once the archive is made: an archive
  // written inside it would be gone while the run reports success.
  if (liesInside(paths->destination, paths->tempDirectory)) {
    fatalf("Destination file must lie outside the temporary directory: {}", paths->destination);
  }

  auto fd = openForReading(paths->absoluteSource);
  if (!fd) fatalf("Error opening file: {}", paths->absoluteSource);
  auto unpacked = UnGZipTarFile(paths->basePath, *fd);
  ::close(*fd);
  // A damaged archive still yields whatever came before the damage; package that,
  // but say so, since the package will lack what came after it.
  if (!unpacked) logf("Collected archive is damaged, packaging what could be unpacked: {}", unpacked.error());

  const ClusterInfo clusterInfo = walkDirAndPopulateClusterInfo(paths->basePath);
  renderPackage(clusterInfo, paths->renderPath);

  if (auto archived = ExecTarGZCommand(paths->renderPath, paths->destination); !archived) {
    fatalf("Not able to create Final Archive: {}, Error: {}\n", paths->destination, archived.error());
  }
  logf("Cleaning up Temp Directory: {}\n", paths->tempDirectory);
  removeTreeQuietly(paths->tempDirectory);
  logf("Final Archive for Triage created at: {}\n", paths->destination);
}

void createRenderStructure(const std::string& renderPath) {
  if (pathExists(renderPath)) removeTreeQuietly(renderPath);
  const std::string subpackages = renderPath + "/" + kSubpackagesDir;
  if (auto made = makeDirectories(subpackages); !made) {
    fatalf("Error creating directory: {}, Error: {}", subpackages, made.error());
  }
  const std::string subpackageLogs = renderPath + "/" + kSubpackageLogsDir;
  if (::mkdir(subpackageLogs.c_str(), 0755) != 0) {
    fatalf("Error creating directory: {}, Error: mkdir {}: {}", subpackageLogs, subpackageLogs,
           SystemErrorText(errno));
  }
}

void renderPackage(const ClusterInfo& clusterInfo, const std::string& renderPath) {
  logf("Render Path is: {}\n", renderPath);
  createRenderStructure(renderPath);
  CopyFile(clusterInfo.LogFile, renderPath + "/" + "diagsnap/diagsnap.log");

  const SubPackageObjects subPackageObjects = createSubPackageObjects(clusterInfo);
  const std::vector<Subpackage> resourceSubPackages = createSubPackageForResources(subPackageObjects, renderPath);
  std::vector<Subpackage> packages = resourceSubPackages;
  for (const auto& ns : clusterInfo.Namespaces) {
    for (const auto& pod : ns.Pods) {
      for (const auto& container : pod.Containers) {
        if (auto entry = renderContainer(ns, pod, container, renderPath)) packages.push_back(std::move(*entry));
      }
    }
  }

  Manifest root;
  root.Version = kRootManifestVersion;
  root.TS.Start = clockReading();
  root.PkgType = "root";
  root.RootDir = "diagsnap";
  root.FileSystemDir = "filesystem";
  root.ProductInfo = {kProductName, kProductVersion, kProductBuild};
  root.Packages = std::move(packages);
  root.addManifest(renderPath + "/" + "diagsnap");
}

bool verifiedSubpackage(const std::string& diagsnapTarDir) {
  if (!pathExists(diagsnapTarDir + "/diagsnap/manifest.json")) {
    logf("Command manifest.json doesn't exist for dir: {}, ignore", diagsnapTarDir);
    return false;
  }
  if (!pathExists(diagsnapTarDir + "/diagsnap/commands")) {
    logf("Command output folder doesn't exist for dir: {}, ignore", diagsnapTarDir);
    return false;
  }
  return true;
}

}  // namespace diagsnap::wrapper
