#pragma once
#include <string>

namespace diagsnap {
// The system's description of an errno value, in lower case as messages show it
// ("no such file or directory").
std::string SystemErrorText(int err);
}  // namespace diagsnap
