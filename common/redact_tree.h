#pragma once
// Redacting a whole collected tree, file by file on a few threads.

#include <functional>
#include <string>
#include <string_view>

#include "common/redact_engine.h"
#include "common/redact_report.h"

namespace diagsnap::redact {

// Whether to leave a file (path relative to the root) as it is; such files are
// listed under "skipped". The collector skips the snapshot archives
// (tree::kSnapshotArchive in container directories) and its report.
using SkipFile = std::function<bool(std::string_view relativePath)>;

// Redacts every regular file below `root` (symbolic links are not followed, and
// only regular files are read), on up to `threads` threads. A file whose
// redaction fails is removed, so that no unredacted copy is packed, and listed
// under "failed" with the reason; the report then says Partial(). Files and
// directories that appear while it runs are not seen.
RedactionReport RedactTree(const Redactor& redactor, const std::string& root, const SkipFile& skip, unsigned threads);

}  // namespace diagsnap::redact
