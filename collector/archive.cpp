// Packing the work directory into the collected archive, removing it, and the
// closing summary. The commands here run after every task has ended, on the
// runner kept for finishing, which an interrupt of the collection leaves alone;
// their result lines go to the console only, so the packed log is complete.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string>

#include <fmt/format.h>

#include "collector/log_bounds.h"
#include "collector/operator.h"
#include "common/text.h"
#include "common/errors.h"
#include "common/gzip_tar.h"
#include "common/io.h"
#include "common/run_status.h"

namespace diagsnap {
namespace {

constexpr bool kConsoleOnly = false;

// Packing and removing a large tree take as long as they take, and their result
// lines go to the console only, so the packed log is complete.
Call Finishing() {
  Call call;
  call.limit = TimeLimit::None;
  call.toFile = kConsoleOnly;
  return call;
}

// The command's complaint on one line, for the failure line.
std::string Complaint(const CommandRecord& record) {
  std::string text(TrimSpace(record.ErrorText()));
  for (auto& c : text) {
    if (c == '\n') c = ';';
  }
  return text.empty() ? record.Reason() : fmt::format("{}: {}", record.Reason(), text);
}

}  // namespace

bool ContainerMonitorOperator::PackageResults() {
  Log("INFO", "Creating final tarball", kConsoleOnly);
  NameArchive();
  // The shell lines drop white space around a path; the archive keeps that name.
  const std::string archive(TrimSpace(settings.DstDir + "/" + FileName));
  const auto failed = [this](const std::string& reason) {
    Log("ERROR", fmt::format("Tarball creation failed. error: {}", reason), kConsoleOnly);
    Log("INFO", "Collected data kept in " + Tree.Root(), kConsoleOnly);
    return false;
  };
  // tar writes beside the archive; the archive gets its name only once whole.
  const auto partial = ReservePartialBeside(archive);
  if (!partial) return failed(fmt::format("{}: {}", partial.error().path, partial.error().reason));

  // "-C <work dir> ." makes every member start with "./" and leaves out an
  // enclosing directory named after the work directory.
  ShellLine tar;
  for (const std::string& word : TarGzipWords({"tar", "-zcvf"})) tar.Word(word);
  tar.Value(partial->path()).Word("-C").Value(Tree.Root()).Word(".");
  const CommandRecord packed = Client.RunLocal(*Finisher, tar, Finishing().Doing("packing"));
  if (!packed.ok()) {
    ::unlink(partial->path().c_str());
    return failed(Complaint(packed));
  }
  if (::rename(partial->path().c_str(), archive.c_str()) != 0) {
    const int err = errno;
    ::unlink(partial->path().c_str());
    return failed(fmt::format("{}: {}", archive, SystemErrorText(err)));
  }
  Log("INFO", fmt::format("Tarball created: {}/{}", settings.DstDir, FileName), kConsoleOnly);
  return true;
}

void ContainerMonitorOperator::NameArchive() {
  if (!FileName.empty()) return;
  // The wrapper looks for the fixed name; a run of its own is stamped.
  FileName = settings.PackagedExecution ? kPackagedArchiveName : "diagsnap-" + FILE_DATE + ".tar.gz";
}

void ContainerMonitorOperator::CleanResults() {
  if (!settings.CleanAfter) return;
  Log("DEBUG", "Clean temporary directory", kConsoleOnly);
  const CommandRecord removed = Client.RunLocal(*Finisher, ShellLine().Word("rm -rf").Value(Tree.Root()),
                                                Finishing().Doing("removal of the work directory"));
  if (!removed.ok()) {
    Log("ERROR", fmt::format("Clean temporary directory failed. error: {}", removed.Reason()), kConsoleOnly);
  }
}

void ContainerMonitorOperator::PrintSummary() {
  NameArchive();
  Log("INFO", CollectedLine(), kConsoleOnly);
  if (auto cuts = LogCutSummary(Journal.Records(), settings.LogBounds)) Log("INFO", *cuts, kConsoleOnly);
  if (auto redacted = RedactionLine()) Log("INFO", *redacted, kConsoleOnly);
  const std::string stars(50, '*');
  Log("INFO", stars, kConsoleOnly);
  Log("INFO", "FileName : " + FileName, kConsoleOnly);
  Log("INFO", fmt::format("Total time to generate diagsnap : {}\n", FormatDuration(Now() - CurrentTime)),
      kConsoleOnly);
  Log("INFO", stars, kConsoleOnly);
}

}  // namespace diagsnap
