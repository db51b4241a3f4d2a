#pragma once
// The directories a Wrap run unpacks and renders into. A shared directory (the
// source's, or -t) may hold what another user planted or what an earlier run
// left: the temporary directory is private to this user, and the directories
// below it start empty, so nothing is written through a link or mixed with
// another cluster's data.

#include <string>
#include <string_view>

#include "wrapper/failure.h"

namespace diagsnap::wrapper {

// Makes path (and missing parents) with mode 0700, or takes an existing one
// that is a real directory owned by this user and sets it to 0700.
Outcome<> preparePrivateDirectory(const std::string& path);

// Removes whatever is at path and makes an empty directory there. A symbolic
// link at path is refused. what names the directory in the failure line
// ("Extraction directory").
Outcome<> freshDirectory(const std::string& path, std::string_view what);

}  // namespace diagsnap::wrapper
