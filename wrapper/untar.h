#pragma once
// Unpacking a gzip-compressed tar stream into a directory, contained: no entry
// is ever written outside dst, and no symbolic link on disk is written through.

#include <expected>
#include <string>

namespace diagsnap::wrapper {

// fd is an open, readable file descriptor positioned at the start of the stream;
// it is not closed. The error is empty text never: on failure it says why.
std::expected<void, std::string> UnGZipTarFile(const std::string& dst, int fd);

}  // namespace diagsnap::wrapper
