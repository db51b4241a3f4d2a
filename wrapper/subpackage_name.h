#pragma once
// A container's sub-package name, "<ns>__<pod>__<container>", is also the name
// of its directory and of its log files in the package. Legal Kubernetes names
// make it up to 383 bytes, more than a file name may hold (255), so a name that
// does not fit is filed under a shorter one; the root manifest keeps the full
// name.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/collected_tree.h"
#include "wrapper/failure.h"

namespace diagsnap::wrapper {

// The longest sub-package name whose every file name still fits: the previous
// log, "<name>.previous.log", is the longest of them.
inline constexpr size_t kLongestFileNameBytes = 255;
inline constexpr size_t kLongestSubpackageName =
    kLongestFileNameBytes - std::string_view(tree::kPreviousLogSuffix).size();

struct SubpackageName {
  std::string full;  // <ns>__<pod>__<container>
  std::string file;  // full, or its shortened form when full is too long
};

// The same container always gets the same names. A shortened name is full's
// first bytes (never cut inside a UTF-8 character), "-" and 16 hexadecimal
// digits of full's MD5, kLongestSubpackageName bytes at most.
Outcome<SubpackageName> containerSubpackageName(std::string_view ns, std::string_view pod, std::string_view container);

}  // namespace diagsnap::wrapper
