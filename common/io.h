#pragma once
// Writing whole texts to descriptors.

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

namespace diagsnap {

// Writes all of data, going on after interrupted or partial writes. False on an
// error (errno tells which) or a write that takes nothing.
bool WriteAll(int fd, std::string_view data);

// Writes all of data to fd and closes it, whatever happens. The error is the
// system's description of the first failure, the close included (a full disk
// may only show there).
std::expected<void, std::string> WriteAndClose(int fd, std::string_view data);

// The whole content of the file at path; the error is the system's description.
std::expected<std::string, std::string> ReadWholeFile(const std::string& path);

// The process's file-creation mask, read without changing it for good.
mode_t CreationMask();

struct ReserveError {
  std::string path;    // the name that was tried
  std::string reason;  // the system's description
};

// A new, empty file "<path>.partial-XXXXXX" beside path that no one else can have
// planted, with the mode a file made by tar would have (0666 less the creation
// mask). An archive is written there and gets its final name only once it is
// whole, so an interrupted or failed write never leaves a truncated file under it.
std::expected<std::string, ReserveError> ReservePartialBeside(const std::string& path);

}  // namespace diagsnap
