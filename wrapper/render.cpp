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
#include "common/run_status.h"
#include "wrapper/final_archive.h"
#include "wrapper/fs_helpers.h"
#include "wrapper/interrupts.h"
#include "wrapper/logger.h"
#include "wrapper/manifest.h"
#include "wrapper/resources.h"
#include "wrapper/status_summary.h"
#include "wrapper/untar.h"
#include "wrapper/work_dirs.h"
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

std::unexpected<Failure> noSpaceFailure(const UnpackError& error) {
  return std::unexpected(Failure{error.text, 1, false, true});
}

// The collected archive unpacked and rendered; the package is not packed yet.
Outcome<> unpackAndRender(const WrapPaths& paths) {
  auto fd = openForReading(paths.absoluteSource);
  if (!fd) return failWith("Error opening file: " + paths.absoluteSource);
  auto unpacked = UnGZipTarFile(paths.basePath, *fd);
  ::close(*fd);
  if (!unpacked && unpacked.error().noSpace) return noSpaceFailure(unpacked.error());
  if (auto stopped = stopIfInterrupted(); !stopped) return stopped;
  // A damaged archive still yields whatever came before the damage; package that,
  // but say so, since the package will lack what came after it.
  if (!unpacked) logf("Collected archive is damaged, packaging what could be unpacked: {}", unpacked.error().text);

  auto clusterInfo = walkDirAndPopulateClusterInfo(paths.basePath);
  if (!clusterInfo) return std::unexpected(clusterInfo.error());
  return renderPackage(*clusterInfo, paths.renderPath);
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
Outcome<> copyPreviousLog(const Container& container, const std::string& subpackageName,
                          const std::string& renderPath) {
  if (container.PreviousLogFile.empty()) return {};
  return PlaceFile(container.PreviousLogFile,
                  renderPath + "/" + kSubpackageLogsDir + "/" + subpackageName + tree::kPreviousLogSuffix);
}

// One container's sub-package directory and log; gives its root-manifest entry
// only when its snapshot was unpacked and has what the package needs.
Outcome<std::optional<Subpackage>> renderContainer(const Namespace& ns, const Pod& pod, const Container& container,
                                                   const std::string& renderPath) {
  const ZonedTime start = clockReading();
  const std::string subpackageName = lastElement(ns.Name) + "__" + lastElement(pod.Name) + "__" + container.Name;
  const std::string diagsnapTarNewDir = renderPath + "/" + kSubpackagesDir + "/" + subpackageName;
  if (auto made = makeDirectories(diagsnapTarNewDir); !made) {
    return failWith(fmt::format("Could not Create directory: {}, error: {}", diagsnapTarNewDir, made.error()));
  }
  logf("Created dir: {}\n", diagsnapTarNewDir);

  auto copied = PlaceFile(container.DiagsnapLogFile, renderPath + "/" + kSubpackageLogsDir + "/" + subpackageName + ".log");
  if (!copied) return std::unexpected(copied.error());
  if (auto previous = copyPreviousLog(container, subpackageName, renderPath); !previous) {
    return std::unexpected(previous.error());
  }
  if (container.DiagsnapTarballFile.empty()) return std::nullopt;

  auto fd = openForReading(container.DiagsnapTarballFile);
  if (!fd) return failWith(fmt::format("Could not read file: {}, error: {}", container.DiagsnapTarballFile, fd.error()));
  auto unpacked = UnGZipTarFile(diagsnapTarNewDir, *fd);
  ::close(*fd);
  if (!unpacked && unpacked.error().noSpace) return noSpaceFailure(unpacked.error());
  if (auto stopped = stopIfInterrupted(); !stopped) return std::unexpected(stopped.error());
  if (!unpacked) {
    // One container's snapshot is that container's loss only; what came out of
    // it stays beside its log for a look, but the package does not list it.
    logf("Container snapshot of {}/{}/{} is damaged, skipped: {}", lastElement(ns.Name), lastElement(pod.Name),
         container.Name, unpacked.error().text);
    return std::nullopt;
  }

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

Outcome<> Wrap(const std::string& srcFile, const std::string& destFile, const std::string& tmpFilePath) {
  if (!pathExists(srcFile) || !srcFile.ends_with(kArchiveExtension)) {
    return failWith("Source File does not exist or not a .tar.gz file");
  }
  auto paths = deriveWrapPaths(srcFile, destFile, tmpFilePath);
  if (!paths) return failWith(paths.error());
  // The temporary directory is removed once the archive is made: an archive
  // written inside it would be gone while the run reports success.
  if (liesInside(paths->destination, paths->tempDirectory)) {
    return failWith("Destination file must lie outside the temporary directory: " + paths->destination);
  }

  if (auto prepared = preparePrivateDirectory(paths->tempDirectory); !prepared) return prepared;
  if (auto fresh = freshDirectory(paths->basePath, "Extraction directory"); !fresh) return fresh;

  if (auto rendered = unpackAndRender(*paths); !rendered) {
    // A full disk is freed at once: the user's next step needs the space.
    if (rendered.error().noSpace) {
      removeTreeQuietly(paths->basePath);
      removeTreeQuietly(paths->renderPath);
    }
    return rendered;
  }
  if (auto stopped = stopIfInterrupted(); !stopped) return stopped;
  if (auto archived = writeFinalArchive(paths->renderPath, paths->destination); !archived) return archived;

  const std::vector<std::string> summary = statusSummaryLines(paths->basePath + "/" + kStatusFileName);
  logf("Cleaning up Temp Directory: {}\n", paths->tempDirectory);
  removeTreeQuietly(paths->tempDirectory);
  logf("Final Archive for Triage created at: {}\n", paths->destination);
  for (const std::string& line : summary) logLine(line);
  return {};
}

Outcome<> createRenderStructure(const std::string& renderPath) {
  if (auto fresh = freshDirectory(renderPath, "Render directory"); !fresh) return fresh;
  const std::string subpackages = renderPath + "/" + kSubpackagesDir;
  if (auto made = makeDirectories(subpackages); !made) {
    return failWith(fmt::format("Error creating directory: {}, Error: {}", subpackages, made.error()));
  }
  const std::string subpackageLogs = renderPath + "/" + kSubpackageLogsDir;
  if (::mkdir(subpackageLogs.c_str(), 0755) != 0) {
    return failWith(fmt::format("Error creating directory: {}, Error: mkdir {}: {}", subpackageLogs, subpackageLogs,
                                SystemErrorText(errno)));
  }
  return {};
}

Outcome<> renderPackage(const ClusterInfo& clusterInfo, const std::string& renderPath) {
  logf("Render Path is: {}\n", renderPath);
  if (auto made = createRenderStructure(renderPath); !made) return made;
  if (auto copied = PlaceFile(clusterInfo.LogFile, renderPath + "/" + "diagsnap/diagsnap.log"); !copied) return copied;

  const SubPackageObjects subPackageObjects = createSubPackageObjects(clusterInfo);
  auto resourceSubPackages = createSubPackageForResources(subPackageObjects, renderPath);
  if (!resourceSubPackages) return std::unexpected(resourceSubPackages.error());
  std::vector<Subpackage> packages = std::move(*resourceSubPackages);
  for (const auto& ns : clusterInfo.Namespaces) {
    for (const auto& pod : ns.Pods) {
      for (const auto& container : pod.Containers) {
        if (auto stopped = stopIfInterrupted(); !stopped) return std::unexpected(stopped.error());
        auto entry = renderContainer(ns, pod, container, renderPath);
        if (!entry) return std::unexpected(entry.error());
        if (*entry) packages.push_back(std::move(**entry));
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
  return root.addManifest(renderPath + "/" + "diagsnap");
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
