#include "wrapper/render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/collected_tree.h"
#include "common/errors.h"
#include "common/fd.h"
#include "common/try.h"
#include "wrapper/fs_helpers.h"
#include "wrapper/interrupts.h"
#include "wrapper/logger.h"
#include "wrapper/manifest.h"
#include "wrapper/packaging_progress.h"
#include "wrapper/resources.h"
#include "wrapper/subpackage_name.h"
#include "wrapper/untar.h"
#include "wrapper/work_dirs.h"

namespace diagsnap::wrapper {
namespace {

constexpr const char* kPackageRoot = "diagsnap";
constexpr const char* kSubpackageLogsDir = "diagsnap/subpackage-logs";

constexpr const char* kRootManifestVersion = "4.0.0";
constexpr const char* kProductName = "NIMBUS QGX";
constexpr const char* kProductVersion = "2022.0.0.1.0";
constexpr const char* kProductBuild = "0.1.0";
// Longer container IDs are cut to this many characters in the root manifest; shorter ones are kept
// whole.
constexpr size_t kShortContainerIDLength = 12;

// The reason recorded for a log the collected tree does not hold.
constexpr std::string_view kNotCollected = "not collected";

// stat follows links, so a link whose target is missing counts as absent, as does a path that
// cannot be examined for another reason.
bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The root manifest names the container in full; its files go by the name that fits.
Subpackage containerEntry(const SubpackageName& name, const Container& container, const ZonedTime& start) {
  Subpackage entry;
  // Built from the name that fits, so that it matches the directory and log made under that name.
  // With name.file "a" the entry gets "subpackages/a.tar.gz" and "subpackage-logs/a.log".
  entry.Path = "subpackages/" + name.file + ".tar.gz";
  entry.SubpkgType = "container";
  entry.TS.Start = start;
  // start was read before the container's directory was made, so the two times span the whole work
  // on this container.
  entry.TS.Stop = clockReading();
  entry.Name = name.full;
  // substr takes what there is: a 64-character ID gives its first 12 characters, and an empty ID
  // stays empty.
  entry.ID = container.ContainerID.substr(0, kShortContainerIDLength);
  entry.Image = container.Image;
  // Set under the same condition under which placeLogs copies the log, so the manifest does not
  // name a log that was not collected.
  if (!container.DiagsnapLogFile.empty()) entry.PackageLog = "subpackage-logs/" + name.file + ".log";
  return entry;
}

// The container's log, and a restarted container's previous log beside it under
// the same name with the previous log's suffix (the manifests do not list that
// one). A container whose log command never ran (a run stopped early) has no log
// entry: its previous log is never passed off as the current one.
Outcome<> placeLogs(const Container& container, const SubpackageName& name, const std::string& part,
                    const std::string& renderPath, WrapReport& report) {
  const std::string logs = renderPath + "/" + kSubpackageLogsDir + "/" + name.file;
  if (container.DiagsnapLogFile.empty()) {
    recordSkipped(report, SkippedKind::ContainerLog, part, std::string(kNotCollected),
                  fmt::format("Container log of {} was not collected", part));
  } else if (auto copied = PlaceFile(container.DiagsnapLogFile, logs + tree::kLogExtension); !copied) {
    return copied;
  }
  if (container.PreviousLogFile.empty()) return {};
  return PlaceFile(container.PreviousLogFile, logs + tree::kPreviousLogSuffix);
}

// Comparing the two forms of the name shows whether it was shortened. An error from
// containerSubpackageName is passed on unchanged, which is why name is tested before it is read.
Outcome<SubpackageName> nameFor(const Namespace& ns, const Pod& pod, const Container& container, WrapReport& report) {
  auto name = containerSubpackageName(lastElement(ns.Name), lastElement(pod.Name), container.Name);
  if (name && name->file != name->full) {
    logf("Sub-package name {} is too long for a file name, shortened to {}", name->full, name->file);
    report.shortened.push_back(ShortenedName{name->full, name->file});
  }
  return name;
}

// One container's sub-package directory and logs; gives its root-manifest entry
// only when its snapshot was unpacked and has what the package needs.
Outcome<std::optional<Subpackage>> renderContainer(const Namespace& ns, const Pod& pod, const Container& container,
                                                   const std::string& renderPath, WrapReport& report) {
  const ZonedTime start = clockReading();
  const std::string part = lastElement(ns.Name) + "/" + lastElement(pod.Name) + "/" + container.Name;
  const auto name = TRY(nameFor(ns, pod, container, report));
  const std::string diagsnapTarNewDir = renderPath + "/" + kSubpackagesDir + "/" + name.file;
  if (auto made = makeDirectories(diagsnapTarNewDir); !made) {
    return failWith(fmt::format("Could not Create directory: {}, error: {}", diagsnapTarNewDir, made.error()));
  }
  logf("Created dir: {}\n", diagsnapTarNewDir);

  TRY(placeLogs(container, name, part, renderPath, report));
  if (container.DiagsnapTarballFile.empty()) return std::nullopt;

  auto fd = openForReading(container.DiagsnapTarballFile);
  if (!fd) return failWith(fmt::format("Could not read file: {}, error: {}", container.DiagsnapTarballFile, fd.error()));
  auto unpacked = UnGZipTarFile(diagsnapTarNewDir, *fd);
  ::close(*fd);
  if (!unpacked && unpacked.error().noSpace) return noSpaceFailure(unpacked.error());
  TRY(stopIfInterrupted());
  if (!unpacked) {
    // One container's snapshot is that container's loss only; what came out of
    // it stays beside its log for a look, but the package does not list it.
    recordSkipped(report, SkippedKind::Snapshot, part, unpacked.error().text,
                  fmt::format("Container snapshot of {} is damaged, skipped: {}", part, unpacked.error().text));
    return std::nullopt;
  }

  if (!verifiedSubpackage(diagsnapTarNewDir)) return std::nullopt;
  return containerEntry(name, container, start);
}

// Why the collected tree's run log cannot go into the package (kNotCollected
// when it is not there), or nothing when it can.
std::optional<std::string> runLogProblem(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string(kNotCollected);
    return "lstat " + path + ": " + SystemErrorText(errno);
  }
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return "open " + path + ": " + SystemErrorText(errno);
  return std::nullopt;
}

// The collector packs its run log wherever the directory listing puts it, so an
// archive cut short may well have lost it. The package is then made without one
// (no manifest lists it) and says so; only a log that cannot be written into the
// package ends the run.
Outcome<> placeRunLog(const std::string& runLog, const std::string& renderPath, WrapReport& report) {
  const auto problem = runLogProblem(runLog);
  if (!problem) return PlaceFile(runLog, renderPath + "/" + kPackageRoot + "/" + tree::kRunLog);
  const std::string line = *problem == kNotCollected
                               ? fmt::format("Run log {} was not collected; the package has none", tree::kRunLog)
                               : fmt::format("Run log {} cannot be read, skipped: {}", tree::kRunLog, *problem);
  recordSkipped(report, SkippedKind::RunLog, tree::kRunLog, *problem, line);
  return {};
}

}  // namespace

// Must run before the first file is placed, because the later steps of renderPackage copy into
// these directories.
Outcome<> createRenderStructure(const std::string& renderPath) {
  if (auto fresh = freshDirectory(renderPath, "Render directory"); !fresh) return fresh;
  const std::string subpackages = renderPath + "/" + kSubpackagesDir;
  if (auto made = makeDirectories(subpackages); !made) {
    return failWith(fmt::format("Error creating directory: {}, Error: {}", subpackages, made.error()));
  }
  const std::string subpackageLogs = renderPath + "/" + kSubpackageLogsDir;
  // mkdir makes one level only, so the parent directory must exist by now. A directory of this
  // name that is already there is a failure too.
  if (::mkdir(subpackageLogs.c_str(), 0755) != 0) {
    return failWith(fmt::format("Error creating directory: {}, Error: mkdir {}: {}", subpackageLogs, subpackageLogs,
                                SystemErrorText(errno)));
  }
  return {};
}

Outcome<> renderPackage(const ClusterInfo& clusterInfo, const std::string& renderPath, WrapReport& report) {
  logf("Render Path is: {}\n", renderPath);
  if (auto made = createRenderStructure(renderPath); !made) return made;
  if (auto placed = placeRunLog(clusterInfo.LogFile, renderPath, report); !placed) return placed;

  const SubPackageObjects subPackageObjects = createSubPackageObjects(clusterInfo, report);
  std::vector<Subpackage> packages = TRY(createSubPackageForResources(subPackageObjects, renderPath));
  PackagingProgress progress(containerCount(clusterInfo), SteadyNow, logLine);
  for (const auto& ns : clusterInfo.Namespaces) {
    for (const auto& pod : ns.Pods) {
      for (const auto& container : pod.Containers) {
        TRY(stopIfInterrupted());
        auto entry = TRY(renderContainer(ns, pod, container, renderPath, report));
        if (entry) packages.push_back(std::move(*entry));
        progress.containerDone();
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

// Looks for the two things a container's snapshot has to bring along, its manifest and its command
// outputs. Only their existence is tested, not their content, and the first one missing settles
// the result.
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
