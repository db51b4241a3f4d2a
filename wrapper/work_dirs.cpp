#include "wrapper/work_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/errors.h"
#include "wrapper/fs_helpers.h"

namespace diagsnap::wrapper {
namespace {

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::unexpected<Failure> refused(std::string_view what, std::string_view why, const std::string& path) {
  return failWith(fmt::format("{} {}, refused: {}", what, why, path));
}

}  // namespace

Outcome<> preparePrivateDirectory(const std::string& path) {
  constexpr std::string_view what = "Temporary directory";
  if (auto parent = makeDirectories(parentOf(path)); !parent) {
    return failWith(fmt::format("Could not create the temporary directory: {}, error: {}", path, parent.error()));
  }
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) {
    return failWith(fmt::format("Could not create the temporary directory: {}, error: mkdir {}: {}", path, path,
                                SystemErrorText(errno)));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return failWith(fmt::format("Could not create the temporary directory: {}, error: lstat {}: {}", path, path,
                                SystemErrorText(errno)));
  }
  if (S_ISLNK(st.st_mode)) return refused(what, "is a symbolic link", path);
  if (!S_ISDIR(st.st_mode)) return refused(what, "is not a directory", path);
  if (st.st_uid != ::geteuid()) return refused(what, "belongs to another user", path);
  if (::chmod(path.c_str(), 0700) != 0) {
    return failWith(fmt::format("Could not make the temporary directory private: {}, error: chmod {}: {}", path, path,
                                SystemErrorText(errno)));
  }
  return {};
}

Outcome<> freshDirectory(const std::string& path, std::string_view what) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return refused(what, "is a symbolic link", path);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) {
      return failWith(fmt::format("Could not remove what an earlier run left: {}, error: {}", path,
                                  SystemErrorText(ec.value())));
    }
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    return failWith(fmt::format("Could not create directory: {}, error: mkdir {}: {}", path, path,
                                SystemErrorText(errno)));
  }
  return {};
}

}  // namespace diagsnap::wrapper
