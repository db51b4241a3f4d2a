#pragma once
// Writing whole texts to descriptors.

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

}  // namespace diagsnap
