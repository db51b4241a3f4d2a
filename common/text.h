#pragma once
// Small text helpers both programs use on names and listings.

#include <string>
#include <string_view>
#include <vector>

namespace diagsnap {

// Removes spaces, tabs, line breaks, vertical tabs and form feeds at both ends.
std::string_view TrimSpace(std::string_view text);

// Pieces joined with sep between neighbours; an empty piece leaves two separators side by side.
std::string Joined(const std::vector<std::string>& pieces, std::string_view sep);

// One word the POSIX shell reads back as it is: unchanged when made only of
// letters, digits and - _ . / : = , + @ (the empty word too, which the shell
// then drops), else in single quotes with each ' written as '\''.
std::string ShellQuoted(std::string_view word);

// Splits at every occurrence of sep, keeping empty pieces.
std::vector<std::string> SplitKeepEmpty(std::string_view text, char sep);

}  // namespace diagsnap
