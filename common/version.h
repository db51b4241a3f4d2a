#pragma once
// Which build a program is, so that a log, a record or a bug report can say
// which build made it: the project's version and, for a build from a git
// checkout, the short commit it was built from.

#include <string>
#include <string_view>

namespace diagsnap {

// "0.3.0 (abc1234)", or "0.3.0" for a build made outside a git checkout.
std::string VersionText();

// "<program> 0.3.0 (abc1234)": the one line that --version prints.
std::string VersionLine(std::string_view program);

}  // namespace diagsnap
