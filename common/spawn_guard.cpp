/*
 * Derives the guard's path from the running program's own location, independent of PATH and the
 * working directory, and returns it only for a regular file that this process may execute.
 */
#include "common/spawn_guard.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diagsnap {

std::optional<std::string> SpawnGuardBesideThisProgram() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  std::string self(buffer, static_cast<size_t>(n));
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // The slash is kept: /opt/bin/tool gives /opt/bin/ plus the guard's name.
  std::string guard = self.substr(0, slash + 1) + kSpawnGuardName;
  struct stat st {};
  if (::stat(guard.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(guard.c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  return guard;
}

}  // namespace diagsnap
