#pragma once
// Unpacking a gzip-compressed tar stream into a directory, contained: no entry
// is ever written outside dst, and no symbolic link on disk is written through.

#include <expected>
#include <string>

#include "wrapper/failure.h"

namespace diagsnap::wrapper {

// Why an extraction stopped: the archive itself (damaged data, an entry that
// would leave dst, a path it cannot make), or the disk. Whatever was written
// before the stop stays.
struct UnpackError {
  bool noSpace = false;  // text is then "No space left on device while writing <path>"
  std::string text;      // never empty
  // The entry whose data the damage cut short, removed rather than left
  // half-written; empty when the damage lay elsewhere.
  std::string droppedEntry;
};

// fd is an open, readable file descriptor positioned at the start of the stream;
// it is not closed. A regular entry larger than the free space left below dst
// is refused before a byte of it is written, and sparse entries are skipped
// (with a line): an archive of a few bytes cannot fill the disk. Files are
// always readable and writable by their owner, whatever mode the entry gives:
// the package is read by tar as this user and removed afterwards.
std::expected<void, UnpackError> UnGZipTarFile(const std::string& dst, int fd);

// A full disk ends the run and frees what was unpacked (see Failure::noSpace).
inline std::unexpected<Failure> noSpaceFailure(const UnpackError& error) {
  return std::unexpected(Failure{error.text, 1, false, true});
}

}  // namespace diagsnap::wrapper
