#pragma once
// Putting outside values (names from the command line or the cluster) into a
// /bin/sh command line so that each stays exactly one word.

#include <string>
#include <string_view>
#include <vector>

namespace diagsnap {

// White space around the value is dropped first. An empty value, or one made only
// of letters, digits and - _ . / : = , + @, passes unchanged; anything else is put
// in single quotes, each inner ' written as '\''.
std::string ShellQuote(std::string_view value);

// Removes spaces, tabs, line breaks, vertical tabs and form feeds at both ends.
std::string_view TrimSpace(std::string_view text);

// Words joined with single spaces; an empty word leaves two neighbouring spaces.
std::string JoinWords(const std::vector<std::string>& words);

// Splits at every occurrence of sep, keeping empty pieces.
std::vector<std::string> SplitKeepEmpty(std::string_view text, char sep);

}  // namespace diagsnap
