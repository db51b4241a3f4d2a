/*
 * Formats the build's version for logs and --version, adding the commit in parentheses only when
 * the build supplied one.
 */
#include "common/version.h"

#include <fmt/format.h>

#include "diagsnap_build_id.h"  // generated at build time

namespace diagsnap {

std::string VersionText() {
  constexpr std::string_view commit = DIAGSNAP_COMMIT;
  if (commit.empty()) return DIAGSNAP_VERSION;
  return fmt::format("{} ({})", DIAGSNAP_VERSION, commit);
}

std::string VersionLine(std::string_view program) { return fmt::format("{} {}", program, VersionText()); }

}  // namespace diagsnap
