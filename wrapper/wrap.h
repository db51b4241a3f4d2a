#pragma once
// One packaging run: the collected archive unpacked into a private temporary
// directory that this run alone holds, read into the model, rendered, and
// packed into the Triage package.

#include <memory>
#include <string>

#include "wrapper/failure.h"
#include "wrapper/work_dirs.h"
#include "wrapper/wrap_paths.h"

namespace diagsnap::redact {
class Redactor;
}

namespace diagsnap::wrapper {

// What a run holds while it packages: its paths and the lock on its temporary
// directory, released when the claim ends.
struct WrapClaim {
  WrapPaths paths;
  WorkDirectoryLock lock;
};

// "Source File does not exist or not a .tar.gz file" unless srcFile exists and
// ends in ".tar.gz".
Outcome<> checkSource(const std::string& srcFile);

// Derives the paths and, before anything is written, takes the temporary
// directory's lock (a second run in the same place is refused) and refuses a
// destination that is no regular file. destFile and tmpFilePath may be empty
// (defaults beside the source). The collector is run under a claim, so that
// clearing an old archive cannot hit a running wrapper's archive either.
Outcome<WrapClaim> claimWrap(const std::string& srcFile, const std::string& destFile, const std::string& tmpFilePath);

// Unpacks the claimed source into the temporary directory, renders the
// package, packs it with tar and removes the temporary directory. Whatever
// the collection lacks is skipped with a line and recorded in the package's
// diagsnap/wrapper-status.json; the collector's diagsnap-status.json goes into
// the package as it is. The summary lines come before "Final Archive for Triage
// created at: ...", which stays the last line. A failure leaves the temporary
// directory as it is, for a look at what went wrong, except after a full disk.
// With a redactor the unpacked tree is redacted before it is rendered
// (wrapper/redaction.h); a redaction report the collector left is carried.
// collectorRedacts: the collector was asked to redact (the root command), so
// the tree is redacted here only when it holds no report of the collector's,
// as when the script did not pass --redact on.
Outcome<> wrapClaimed(const WrapPaths& paths, std::shared_ptr<const redact::Redactor> redactor = nullptr,
                      bool collectorRedacts = false);

// checkSource, claimWrap and wrapClaimed: packageOnly.
Outcome<> Wrap(const std::string& srcFile, const std::string& destFile, const std::string& tmpFilePath,
               std::shared_ptr<const redact::Redactor> redactor = nullptr);

}  // namespace diagsnap::wrapper
