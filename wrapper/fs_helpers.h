#pragma once
// Directory listings, lookup by extension, copying and the final tar call.
// Listing and copy failures are fatal (the program ends with status 1); the
// *Checked variants return the error instead, for callers and tests that need it.

#include <expected>
#include <string>
#include <vector>

namespace diagsnap::wrapper {

// Absolute, lexically clean paths of the entries directly inside directory, in
// byte order of names. Symbolic links are not followed (a link to a directory is a file).
std::expected<std::vector<std::string>, std::string> listDirectoriesChecked(const std::string& directory);
std::expected<std::vector<std::string>, std::string> listFilesChecked(const std::string& directory);

std::vector<std::string> GetAllDirectories(const std::string& directory);
std::vector<std::string> GetAllDirectoriesExceptObjs(const std::string& directory);
std::vector<std::string> GetAllFiles(const std::string& directory);

// The tail of the last path element from its last "." (".gz" for a.tar.gz); empty without a dot.
std::string pathExtension(const std::string& path);
// The last path element (after the last "/").
std::string lastElement(const std::string& path);

// First file in name order whose extension equals extension, or "" (logged).
std::string GetFileByExtension(const std::string& directory, const std::string& extension);

// Copies src into dest (created 0644 less umask, or truncated), inside the kernel
// where the file systems allow it. Fatal on failure.
std::expected<void, std::string> copyFileChecked(const std::string& src, const std::string& dest);
void CopyFile(const std::string& src, const std::string& dest);

// tar -cvzf dest diagsnap (compressing through pigz when installed, see
// common/gzip_tar.h), run in sourceDirectory, output discarded.
std::expected<void, std::string> ExecTarGZCommand(const std::string& sourceDirectory, const std::string& dest);

// Absolute form of path against the working directory, cleaned lexically.
std::expected<std::string, std::string> absolutePath(const std::string& path);
// Lexical clean: no ".", "..", or doubled separators.
std::string cleanPath(const std::string& path);

// mkdir -p with mode 0755 (less the umask).
std::expected<void, std::string> makeDirectories(const std::string& path);

}  // namespace diagsnap::wrapper
