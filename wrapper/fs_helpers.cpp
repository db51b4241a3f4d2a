#include "wrapper/fs_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/collected_tree.h"
#include "common/errors.h"
#include "common/gzip_tar.h"
#include "common/io.h"
#include "common/process.h"
#include "common/try.h"
#include "wrapper/interrupts.h"
#include "wrapper/logger.h"

namespace diagsnap::wrapper {
namespace {

struct Entry {
  std::string name;
  bool is_directory;
};

std::expected<std::vector<Entry>, std::string> readEntries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return std::unexpected("open " + directory + ": " + SystemErrorText(errno));
  std::vector<Entry> entries;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({name, is_dir});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

Outcome<std::vector<std::string>> listKept(const std::string& directory, bool keep_directories) {
  auto entries = readEntries(directory);
  if (!entries) return failWith("Could not read directory: " + directory + ", Error: " + entries.error());
  auto base = absolutePath(directory);
  if (!base) return failWith("Could not get Absolute path of directory: " + directory + ", Error: " + base.error());
  const std::string prefix = *base == "/" ? std::string("/") : *base + "/";
  std::vector<std::string> paths;
  for (const auto& e : *entries) {
    if (e.is_directory == keep_directories) paths.push_back(prefix + e.name);
  }
  return paths;
}

}  // namespace

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "/";
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::expected<int, std::string> openForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + SystemErrorText(errno));
  return fd;
}

std::expected<std::string, std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  const auto cwd = CurrentDirectory();
  if (!cwd) return std::unexpected("getwd: " + cwd.error());
  return cleanPath(*cwd + "/" + path);
}

std::string workingDirectoryOrEmpty() {
  const auto cwd = CurrentDirectory();
  if (!cwd) logLine("Couldn't get Working Directory.");
  return cwd.value_or("");
}

Outcome<std::vector<std::string>> GetAllDirectories(const std::string& directory) {
  return listKept(directory, true);
}

Outcome<std::vector<std::string>> GetAllDirectoriesExceptObjs(const std::string& directory) {
  auto all = GetAllDirectories(directory);
  if (!all) return all;
  std::vector<std::string> kept;
  for (auto& path : *all) {
    if (lastElement(path) != tree::kObjectsDir) kept.push_back(std::move(path));
  }
  return kept;
}

Outcome<std::vector<std::string>> GetAllFiles(const std::string& directory) { return listKept(directory, false); }

std::string lastElement(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string pathExtension(const std::string& path) {
  const std::string name = lastElement(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

Outcome<std::string> GetFileByExtension(const std::string& directory, const std::string& extension,
                                        std::string_view except) {
  const auto files = TRY(GetAllFiles(directory));
  for (const auto& path : files) {
    if (pathExtension(path) == extension && (except.empty() || lastElement(path) != except)) return path;
  }
  logf("File not found from directory: {}, with extension: {}", directory, extension);
  return std::string();
}

namespace {

std::string readFailure(const std::string& src, const char* operation, int err) {
  return "Error reading file: " + src + ", error: " + operation + " " + src + ": " + SystemErrorText(err);
}

std::unexpected<Failure> writeFailure(const std::string& dest, const char* operation, int err) {
  if (err == ENOSPC || err == EDQUOT) return noSpaceWhileWriting(dest);
  return failWith("Error Creating write file: " + dest + ", error: " + operation + " " + dest + ": " +
                  SystemErrorText(err));
}

// One read, retried when interrupted; the error is errno's value.
std::expected<size_t, int> readSome(int fd, std::vector<char>& buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Moves the rest of in to out inside the kernel, never through this process's
// memory (a reflink on file systems that share blocks). Stops quietly at the first
// refusal, a file system pair without support or a real error alike: the
// read/write loop after it carries on from where this stopped, and reports a real
// error with the side that failed named.
void copyRestInKernel(int in, int out) {
  constexpr size_t kChunk = size_t{1} << 30;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace

Outcome<> CopyFile(const std::string& src, const std::string& dest) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failWith(readFailure(src, "open", errno));
  // Container logs reach gigabytes: after the first block the data moves inside
  // the kernel, or in blocks where it cannot, never the whole file at once. The
  // first block is read before dest is opened, so that a source that cannot be
  // read (a directory, say) leaves dest untouched.
  std::vector<char> buffer(1 << 16);
  auto got = readSome(in, buffer);
  if (!got) {
    ::close(in);
    return failWith(readFailure(src, "read", got.error()));
  }
  const int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return writeFailure(dest, "open", err);
  }
  Outcome<> result;
  while (got && *got > 0) {
    if (!WriteAll(out, std::string_view(buffer.data(), *got))) {
      result = writeFailure(dest, "write", errno);
      break;
    }
    copyRestInKernel(in, out);
    got = readSome(in, buffer);
  }
  if (result && !got) result = failWith(readFailure(src, "read", got.error()));
  ::close(in);
  if (::close(out) != 0 && result) result = writeFailure(dest, "close", errno);
  return result;
}

Outcome<> PlaceFile(const std::string& src, const std::string& dest) {
  struct stat st {};
  if (::lstat(src.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::linkat(AT_FDCWD, src.c_str(), AT_FDCWD, dest.c_str(), 0) == 0) {
    // The extracted file is ours and read only through the package from now on,
    // so it may take the mode a copy would have.
    ::chmod(dest.c_str(), 0644 & ~CreationMask());
    return {};
  }
  return CopyFile(src, dest);
}

std::expected<void, std::string> ExecTarGZCommand(const std::string& sourceDirectory, const std::string& dest) {
  SpawnRequest request;
  request.argv = TarGzipWords({"tar", "-cvzf", dest, "diagsnap"});
  request.search_path = true;
  request.cwd = sourceDirectory;
  request.out = Stream::Discard;
  request.err = Stream::Capture;  // tar's own reason, for the failure line
  const auto run = TRY(runForwardingInterrupts(request));
  if (run.Succeeded()) return {};
  // The last lines say why tar gave up; a long list of complaints before them would drown the line.
  constexpr size_t kReasonLines = 4;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < run.output.size()) {
    size_t end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    if (end > start) lines.push_back(run.output.substr(start, end - start));
    start = end + 1;
  }
  std::string reason;
  for (size_t i = lines.size() > kReasonLines ? lines.size() - kReasonLines : 0; i < lines.size(); ++i) {
    reason += lines[i] + "; ";
  }
  return std::unexpected(reason + DescribeExit(run.wait_status));
}

std::expected<void, std::string> makeDirectories(const std::string& path) {
  if (path.empty()) return {};
  std::string current;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    current = path.substr(0, pos);
    if (current.empty()) continue;
    if (::mkdir(current.c_str(), 0755) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected("mkdir " + current + ": " + SystemErrorText(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

}  // namespace diagsnap::wrapper
