#pragma once
// Reading the name listings that the cluster client prints.

#include <string>
#include <string_view>
#include <vector>

namespace diagsnap {

// The names in a listing whose entries are separated by single spaces, each with
// the white space around it removed; entries left empty are dropped.
std::vector<std::string> ListedNames(std::string_view listing);

}  // namespace diagsnap
