#pragma once
// Redacting files in place: streamed in blocks, written beside the original,
// renamed over it only when whole.

#include <expected>
#include <string>

#include "common/redact_engine.h"

namespace diagsnap::redact {

struct FileRedaction {
  RuleCounts counts;
  bool rewritten = false;  // false: nothing was masked and the file was left as it was
};

// Redacts the regular file at `path` in place, passing over it until a pass
// masks nothing (see redact_engine.h), so that redacting it again changes
// nothing. A file in which nothing is masked is only read, once. Otherwise each
// pass that masks writes "<path>.redact-XXXXXX" beside it (same mode), which
// replaces the file by rename once complete, and the next pass reads that. On
// any failure (unreadable, not a regular file, no space, read-only) the
// temporary file is removed, the file is left as the last complete pass made it
// (the original when the first pass failed), and the error is the system's
// reason with the step that failed, e.g. "writing the redacted copy: no space
// left on device". Memory stays within the redactor's window and block sizes.
std::expected<FileRedaction, std::string> RedactFile(const Redactor& redactor, const std::string& path);

}  // namespace diagsnap::redact
