#pragma once
// Directory listings, lookup by extension, copying and the final tar call.
// Listing and copy failures end the run: they come back as a Failure (status 1).

#include <expected>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "wrapper/failure.h"

namespace diagsnap::wrapper {

// Absolute, lexically clean paths of the entries directly inside directory, in
// byte order of names. Symbolic links are not followed (a link to a directory is a file).
Outcome<std::vector<std::string>> GetAllDirectories(const std::string& directory);
Outcome<std::vector<std::string>> GetAllDirectoriesExceptObjs(const std::string& directory);
Outcome<std::vector<std::string>> GetAllFiles(const std::string& directory);

// The tail of the last path element from its last "." (".gz" for a.tar.gz); empty without a dot.
std::string pathExtension(const std::string& path);
// The last path element (after the last "/").
std::string lastElement(const std::string& path);

// First file in name order whose extension equals extension, other than the
// one named except (a name within directory), or "" (logged).
Outcome<std::string> GetFileByExtension(const std::string& directory, const std::string& extension,
                                        std::string_view except = {});

// Copies src into dest (created 0644 less umask, or truncated), inside the kernel
// where the file systems allow it, never the whole file in memory.
Outcome<> CopyFile(const std::string& src, const std::string& dest);

// Gives dest src's content for the package: a hard link when src is a regular
// file on dest's filesystem and dest is new (the extraction and render
// directories share one, so a log of gigabytes is not stored twice), else CopyFile.
// Either way dest ends with a copy's mode, 0644 less the creation mask.
Outcome<> PlaceFile(const std::string& src, const std::string& dest);

// tar -cvzf dest diagsnap (compressing through pigz when installed, see
// common/gzip_tar.h), run in sourceDirectory, its listing discarded. The
// error is tar's messages joined by "; ", then how it ended ("exit status 2").
std::expected<void, std::string> ExecTarGZCommand(const std::string& sourceDirectory, const std::string& dest);

// Opens path read-only; the error reads like "open <path>: <reason>".
std::expected<int, std::string> openForReading(const std::string& path);

// The working directory; logs "Couldn't get Working Directory." and gives "" when it cannot be had.
std::string workingDirectoryOrEmpty();

// Absolute form of path against the working directory, cleaned lexically.
std::expected<std::string, std::string> absolutePath(const std::string& path);
// Lexical clean: no ".", "..", or doubled separators.
std::string cleanPath(const std::string& path);

// mkdir -p with mode 0755 (less the umask).
std::expected<void, std::string> makeDirectories(const std::string& path);

}  // namespace diagsnap::wrapper
