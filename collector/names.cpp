/*
 * Turns a space-separated listing into names, keeping order and duplicates.
 */
#include "collector/names.h"

#include "common/text.h"

namespace diagsnap {

std::vector<std::string> ListedNames(std::string_view listing) {
  std::vector<std::string> names;
  for (const auto& piece : SplitKeepEmpty(TrimSpace(listing), ' ')) {
    const std::string_view name = TrimSpace(piece);
    // Doubled spaces leave an empty piece: "a  b" gives two names.
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

}  // namespace diagsnap
