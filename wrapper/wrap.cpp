#include "wrapper/wrap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/run_status.h"
#include "common/try.h"
#include "wrapper/final_archive.h"
#include "wrapper/fs_helpers.h"
#include "wrapper/interrupts.h"
#include "wrapper/logger.h"
#include "wrapper/model.h"
#include "wrapper/redaction.h"
#include "wrapper/render.h"
#include "wrapper/status_summary.h"
#include "wrapper/untar.h"
#include "wrapper/wrap_report.h"

namespace diagsnap::wrapper {
namespace {

constexpr const char* kArchiveExtension = ".tar.gz";
constexpr const char* kPackageRoot = "diagsnap";

// Whether path is the temporary directory, below it or its lock, comparing
// absolute, clean forms: all of them go when the run ends.
bool isTemporary(const std::string& path, const std::string& directory) {
  const auto absolute = absolutePath(path);
  const auto absoluteDirectory = absolutePath(directory);
  return absolute && absoluteDirectory &&
         (*absolute == *absoluteDirectory || *absolute == lockPathOf(*absoluteDirectory) ||
          absolute->starts_with(*absoluteDirectory + "/"));
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

// The collected archive unpacked, redacted when asked, and rendered; the package
// is not packed yet. The collector's record is read once, here, after redaction.
Outcome<> unpackAndRender(const WrapPaths& paths, WrapReport& report, CollectorRecord& record,
                          PackageRedaction& redaction) {
  auto fd = openForReading(paths.absoluteSource);
  if (!fd) return failWith("Error opening file: " + paths.absoluteSource);
  auto unpacked = UnGZipTarFile(paths.basePath, *fd);
  ::close(*fd);
  if (!unpacked && unpacked.error().noSpace) return noSpaceFailure(unpacked.error());
  if (auto stopped = stopIfInterrupted(); !stopped) return stopped;
  // Nothing at all came out (not a gzip tar stream, cut in its first block, or
  // empty): no collection to package, and a package of nothing would pass for one.
  std::error_code unreadable;
  if (std::filesystem::is_empty(paths.basePath, unreadable) && !unreadable) {
    return failWith(fmt::format("Collected archive {} holds nothing that could be unpacked: {}", paths.absoluteSource,
                                unpacked ? "it has no entry" : unpacked.error().text));
  }
  if (!unpacked) {
    // A damaged archive still yields whatever came before the damage; package
    // that, but say so, since the package will lack what came after it.
    const UnpackError& damage = unpacked.error();
    logf("Collected archive is damaged, packaging what could be unpacked: {}", damage.text);
    report.damage = damage.text;
    if (!damage.droppedEntry.empty()) {
      recordSkipped(report, SkippedKind::ArchiveEntry, damage.droppedEntry, damage.text,
                    "Archive entry cut short, dropped: " + damage.droppedEntry);
    }
  }

  // Before the model reads the tree and the render links its files into the package.
  if (auto redacted = redactUnpacked(paths.basePath, redaction, report); !redacted) return redacted;
  if (auto stopped = stopIfInterrupted(); !stopped) return stopped;
  // The model needs it too: how each pod YAML's command ended.
  record = readCollectorRecord(paths.basePath + "/" + kStatusFileName);
  const auto clusterInfo = TRY(walkDirAndPopulateClusterInfo(paths.basePath, record.resultsByFile));
  return renderPackage(clusterInfo, paths.renderPath, report);
}

// The collector's record travels in the package exactly as collected, and the
// wrapper's own beside it; no manifest lists either.
Outcome<> addStatusRecords(const WrapPaths& paths, const CollectorRecord& record, const WrapReport& report) {
  const std::string root = paths.renderPath + "/" + kPackageRoot + "/";
  if (isRegularFile(record.path)) {
    if (auto placed = PlaceFile(record.path, root + kStatusFileName); !placed) return placed;
  }
  return writeWrapperStatus(root + kWrapperStatusFileName, report, record.outcome);
}

// Everything up to the package's tree, complete with its status records and redaction report.
Outcome<> renderWithRecords(const WrapPaths& paths, WrapReport& report, CollectorRecord& record,
                            PackageRedaction& redaction) {
  if (auto rendered = unpackAndRender(paths, report, record, redaction); !rendered) return rendered;
  if (auto added = addStatusRecords(paths, record, report); !added) return added;
  return addRedactionReport(paths.basePath, paths.renderPath + "/" + kPackageRoot, redaction);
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

Outcome<> checkSource(const std::string& srcFile) {
  if (!pathExists(srcFile) || !srcFile.ends_with(kArchiveExtension)) {
    return failWith("Source File does not exist or not a .tar.gz file");
  }
  return {};
}

Outcome<WrapClaim> claimWrap(const std::string& srcFile, const std::string& destFile, const std::string& tmpFilePath) {
  auto paths = deriveWrapPaths(srcFile, destFile, tmpFilePath);
  if (!paths) return failWith(paths.error());
  // The temporary directory is removed once the archive is made: an archive
  // written inside it would be gone while the run reports success.
  if (isTemporary(paths->destination, paths->tempDirectory)) {
    return failWith("Destination file must lie outside the temporary directory: " + paths->destination);
  }
  auto lock = TRY(lockWorkDirectory(paths->tempDirectory));
  TRY(checkDestination(paths->destination));
  return WrapClaim{std::move(*paths), std::move(lock)};
}

Outcome<> wrapClaimed(const WrapPaths& paths, std::shared_ptr<const redact::Redactor> redactor,
                      bool collectorRedacts) {
  if (auto prepared = preparePrivateDirectory(paths.tempDirectory); !prepared) return prepared;
  if (auto fresh = freshDirectory(paths.basePath, "Extraction directory"); !fresh) return fresh;

  WrapReport report;
  CollectorRecord record;
  PackageRedaction redaction;
  redaction.redactor = std::move(redactor);
  redaction.collectorRedacts = collectorRedacts;
  if (auto rendered = renderWithRecords(paths, report, record, redaction); !rendered) {
    // A full disk is freed at once: the user's next step needs the space.
    if (rendered.error().noSpace) {
      removeTreeQuietly(paths.basePath);
      removeTreeQuietly(paths.renderPath);
    }
    return rendered;
  }
  if (auto stopped = stopIfInterrupted(); !stopped) return stopped;
  if (auto archived = writeFinalArchive(paths.renderPath, paths.destination); !archived) return archived;

  for (const std::string& line : statusSummaryLines(record, report)) logLine(line);
  for (const std::string& line : redactionSummaryLines(redaction, report)) logLine(line);
  logf("Cleaning up Temp Directory: {}\n", paths.tempDirectory);
  removeTreeQuietly(paths.tempDirectory);
  // Scripts look for the package's path on the last line.
  logf("Final Archive for Triage created at: {}\n", paths.destination);
  return {};
}

Outcome<> Wrap(const std::string& srcFile, const std::string& destFile, const std::string& tmpFilePath,
               std::shared_ptr<const redact::Redactor> redactor) {
  if (auto source = checkSource(srcFile); !source) return source;
  const auto claim = TRY(claimWrap(srcFile, destFile, tmpFilePath));
  return wrapClaimed(claim.paths, std::move(redactor));
}

}  // namespace diagsnap::wrapper
