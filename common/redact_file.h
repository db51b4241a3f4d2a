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

// Redacts the regular file at `path` in place. A file in which nothing is masked
// is only read. Otherwise the output goes to "<path>.redact-XXXXXX" beside it
// (same mode), which replaces the file by rename once complete. On any failure
// (unreadable, not a regular file, no space, read-only) the temporary file is
// removed, the original is left as it was, and the error is the system's reason
// with the step that failed, e.g. "writing the redacted copy: no space left on
// device". Memory stays within the redactor's window and block sizes.
std::expected<FileRedaction, std::string> RedactFile(const Redactor& redactor, const std::string& path);

// The stream form: everything from `in` to `out` (both descriptors stay open).
// The error names the step and the system's reason.
std::expected<RuleCounts, std::string> RedactStream(const Redactor& redactor, int in, int out);

}  // namespace diagsnap::redact
