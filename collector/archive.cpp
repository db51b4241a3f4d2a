// Packing the work directory into the collected archive, removing it, and the
// closing summary. The commands here run after every task has ended; their
// result lines go to the console only, so the packed log is complete.

#include <string>

#include <fmt/format.h>

#include "collector/operator.h"
#include "collector/shell.h"
#include "common/gzip_tar.h"

namespace diagsnap {
namespace {

constexpr bool kConsoleOnly = false;

}  // namespace

void ContainerMonitorOperator::PackageResults() {
  Log("INFO", "Creating final tarball", kConsoleOnly);
  if (FileName.empty()) {
    // The wrapper looks for the fixed name; a run of its own is stamped.
    FileName = PackagedExecution ? "diagsnap-packaging.tar.gz" : "diagsnap-" + FILE_DATE + ".tar.gz";
  }
  // "-C <work dir> ." makes every member start with "./" and leaves out an
  // enclosing directory named after the work directory.
  const std::string members =
      fmt::format("{} -C {} .", ShellQuote(DstDir + "/" + FileName), ShellQuote(WorkDir()));
  const CommandResult packed = LocalExec(TarGzipWords({"tar", "-zcvf", members}), kConsoleOnly);
  if (!packed.ok()) {
    Log("ERROR", fmt::format("Tarball creation failed. error: {}", *packed.error), kConsoleOnly);
    return;
  }
  Log("INFO", fmt::format("Tarball created: {}/{}", DstDir, FileName), kConsoleOnly);
}

void ContainerMonitorOperator::CleanResults() {
  if (!CleanAfter) return;
  Log("DEBUG", "Clean temporary directory", kConsoleOnly);
  const CommandResult removed = LocalExec({"rm", "-rf", ShellQuote(WorkDir())}, kConsoleOnly);
  if (!removed.ok()) {
    Log("ERROR", fmt::format("Clean temporary directory failed. error: {}", *removed.error), kConsoleOnly);
  }
}

void ContainerMonitorOperator::PrintSummary() {
  const std::string stars(50, '*');
  Log("INFO", stars, kConsoleOnly);
  Log("INFO", "FileName : " + FileName, kConsoleOnly);
  Log("INFO", fmt::format("Total time to generate diagsnap : {}\n", FormatDuration(Now() - CurrentTime)),
      kConsoleOnly);
  Log("INFO", stars, kConsoleOnly);
}

}  // namespace diagsnap
