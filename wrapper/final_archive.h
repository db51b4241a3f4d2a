#pragma once
// Writing the package: a finished archive appears under its final name or not
// at all, and a package already there is kept under another name.

#include <string>

#include "wrapper/failure.h"

namespace diagsnap::wrapper {

// Packs renderPath's "diagsnap" tree with tar into a temporary file beside
// destination and renames it there once tar succeeded. Whatever was at
// destination is kept (keepExisting) first. On failure or an interrupt neither
// name is left behind; the failure line carries tar's own message.
Outcome<> writeFinalArchive(const std::string& renderPath, const std::string& destination);

// Moves the regular file at destination to
// "<destination without .tar.gz>.<its modification time, UTC, YYYY-MM-DD-hh-mm-ss>.tar.gz"
// (".1", ".2", ... before ".tar.gz" when that is taken), with one line saying so.
// Anything else there is refused, as checkDestination does.
Outcome<> keepExisting(const std::string& destination);

// Refuses a destination that exists and is no regular file (a directory, a
// link, a device...): renaming it away would move a user's directory or a
// link's name, not an earlier package. Checked before any work, and again
// when the package is put in place.
Outcome<> checkDestination(const std::string& destination);

}  // namespace diagsnap::wrapper
