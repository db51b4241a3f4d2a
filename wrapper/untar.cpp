#include "wrapper/untar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "common/errors.h"
#include "common/fd.h"
#include "common/io.h"
#include "wrapper/fs_helpers.h"
#include "wrapper/gzip_stream.h"
#include "wrapper/interrupts.h"
#include "wrapper/logger.h"

namespace diagsnap::wrapper {
namespace {

using Result = std::expected<void, UnpackError>;

std::unexpected<UnpackError> archiveFault(std::string text) {
  return std::unexpected(UnpackError{false, std::move(text), {}});
}

std::unexpected<UnpackError> noSpaceFor(const std::string& path) {
  return std::unexpected(UnpackError{true, "No space left on device while writing " + path, {}});
}

bool diskFull(int err) { return err == ENOSPC || err == EDQUOT; }

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;


std::string archiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "damaged archive data";
}

std::vector<std::string> splitPath(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Why a step below dst failed: the path would leave dst (refused without a log
// line), or a directory could not be made (logged as "Error in mkdir").
struct WalkError {
  bool leaves = false;
  std::string text;
  std::optional<std::string> noSpaceAt;  // the directory that the full disk kept from being made
};

// Writes the entries of one archive below dst. Every path is resolved from an
// open descriptor of dst one element at a time, never following a symbolic
// link, so a link already on disk cannot carry a write outside dst.
class Extractor {
 public:
  explicit Extractor(std::string dst) : dst_(std::move(dst)) {}

  Result extract(archive* a) {
    for (;;) {
      // A large archive takes minutes: an interrupt stops it between entries.
      if (receivedInterrupt() != 0) return archiveFault("interrupted");
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(a, &entry);
      if (status == ARCHIVE_EOF) return {};
      // RETRY (a damaged header), FAILED and FATAL all end the extraction; WARN is a note on a usable entry.
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return archiveFault(archiveError(a));
      if (auto written = extractEntry(a, entry); !written) return written;
    }
  }

 private:
  Result extractEntry(archive* a, archive_entry* entry) {
    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    // Every entry's name is checked, even of a type that is then skipped: an
    // archive that names a place outside dst is refused as a whole.
    const std::string target = cleanPath(dst_ + "/" + name);
    const std::string prefix = dst_ == "/" ? "/" : dst_ + "/";
    if (target != dst_ && !target.starts_with(prefix)) return leavesDst(name);

    // Links of either kind, devices and pipes are not restored.
    if (archive_entry_hardlink(entry) != nullptr) return {};
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFDIR && type != AE_IFREG) return {};
    const std::vector<std::string> parts = target == dst_ ? std::vector<std::string>{}
                                                          : splitPath(target.substr(prefix.size()));
    if (type == AE_IFDIR) return makeDirectory(name, target, parts);
    // Holes would be written out as zeros: a few bytes of archive could declare
    // terabytes. Collected trees never hold sparse files, so they are not restored.
    if (archive_entry_sparse_count(entry) > 0) {
      logf("Sparse archive entry skipped: {}", name);
      return {};
    }  // and writeFile drops one whose holes show only in its data
    return writeFile(a, entry, name, target, parts);
  }

  Result leavesDst(const std::string& name) const {
    return archiveFault("archive entry " + name + " would be written outside " + dst_);
  }

  static Result mkdirFailed(const WalkError& error) {
    if (error.noSpaceAt) return noSpaceFor(*error.noSpaceAt);
    logf("Error in mkdir: {}", error.text);
    return archiveFault(error.text);
  }

  static Result mkdirFailed(const std::string& text) { return mkdirFailed(WalkError{false, text, {}}); }

  Result openDst() {
    if (dstFd_.get() >= 0) return {};
    if (auto made = makeDirectories(dst_); !made) return mkdirFailed(made.error());
    Fd fd(::open(dst_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return mkdirFailed("open " + dst_ + ": " + SystemErrorText(errno));
    dstFd_ = std::move(fd);
    return {};
  }

  // Opens the directory dst/parts[0]/.../parts[count-1], making missing ones.
  std::expected<Fd, WalkError> openDirectories(const std::vector<std::string>& parts, size_t count) {
    Fd current(::dup(dstFd_.get()));
    if (current.get() < 0) return std::unexpected(WalkError{false, "dup: " + SystemErrorText(errno), {}});
    std::string path = dst_;
    for (size_t i = 0; i < count; ++i) {
      path += "/" + parts[i];
      const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int next = ::openat(current.get(), parts[i].c_str(), flags);
      if (next < 0 && errno == ENOENT) {
        if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
          const int err = errno;
          return std::unexpected(WalkError{false, "mkdir " + path + ": " + SystemErrorText(err),
                                           diskFull(err) ? std::optional(path) : std::nullopt});
        }
        next = ::openat(current.get(), parts[i].c_str(), flags);
      }
      if (next < 0) {
        const int err = errno;
        struct stat st {};
        if (::fstatat(current.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          return std::unexpected(WalkError{true, {}, {}});
        }
        return std::unexpected(WalkError{false, "mkdir " + path + ": " + SystemErrorText(err), {}});
      }
      current.reset(next);
    }
    return current;
  }

  Result makeDirectory(const std::string& name, const std::string& target, const std::vector<std::string>& parts) {
    if (auto opened = openDst(); !opened) return opened;
    if (parts.empty()) return {};
    auto parent = openDirectories(parts, parts.size() - 1);
    if (!parent) return parent.error().leaves ? leavesDst(name) : mkdirFailed(parent.error());
    struct stat st {};
    if (::fstatat(parent->get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return {};  // already there
    if (::mkdirat(parent->get(), parts.back().c_str(), 0755) != 0 && errno != EEXIST) {
      const int err = errno;
      if (diskFull(err)) return noSpaceFor(target);
      return mkdirFailed("mkdir " + target + ": " + SystemErrorText(err));
    }
    return {};
  }

  Result writeFile(archive* a, archive_entry* entry, const std::string& name, const std::string& target,
                   const std::vector<std::string>& parts) {
    if (auto opened = openDst(); !opened) return opened;
    if (parts.empty()) return openFailed("open " + target + ": " + SystemErrorText(EISDIR));
    auto parent = openDirectories(parts, parts.size() - 1);
    if (!parent) return parent.error().leaves ? leavesDst(name) : mkdirFailed(parent.error());
    if (!fitsFreeSpace(parent->get(), archive_entry_size(entry))) return noSpaceFor(target);

    // A new file takes the entry's permission bits, with read and write for its
    // owner (a snapshot member of mode 0000 would stop tar); an existing one is
    // emptied and keeps its own.
    const mode_t mode = (archive_entry_perm(entry) & 0777) | S_IRUSR | S_IWUSR;
    Fd out(::openat(parent->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) {
      const int err = errno;
      if (diskFull(err)) return noSpaceFor(target);
      return openFailed("open " + target + ": " + SystemErrorText(err));
    }

    // Blocks are written as the archive carries them. A block that does not
    // start where the last one ended is a hole, and a GNU header may declare a
    // "real size" beyond the data it carries; the plain reader would fill either
    // with zeros, so a few bytes of archive could fill the disk. Such an entry
    // is dropped whole, as sparse entries are.
    int64_t written = 0;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(a, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      // Damaged or truncated archive data: the archive's fault, not the disk's.
      if (status < ARCHIVE_WARN) return dropCutShort(parent->get(), parts.back(), name, archiveError(a));
      if (offset != written) return dropSparse(parent->get(), parts.back(), name);
      errno = 0;
      if (!WriteAll(out.get(), std::string_view(static_cast<const char*>(block), size))) {
        return writeFailed(target, "write", errno != 0 ? errno : EIO);
      }
      written += static_cast<int64_t>(size);
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > written) {
      return dropSparse(parent->get(), parts.back(), name);
    }
    if (!out.close()) return writeFailed(target, "close", errno);
    return {};
  }

  // Half a file would pass for the whole of it in the package.
  static Result dropCutShort(int directoryFd, const std::string& file, const std::string& name, std::string reason) {
    ::unlinkat(directoryFd, file.c_str(), 0);
    return std::unexpected(UnpackError{false, std::move(reason), name});
  }

  static Result dropSparse(int directoryFd, const std::string& file, const std::string& name) {
    ::unlinkat(directoryFd, file.c_str(), 0);
    logf("Sparse archive entry skipped: {}", name);
    return {};
  }

  // Whether an entry of the declared size fits in what the filesystem still has
  // for this user; a size that cannot be told is let through to the writes.
  static bool fitsFreeSpace(int directoryFd, la_int64_t size) {
    struct statvfs fs {};
    if (size <= 0 || ::fstatvfs(directoryFd, &fs) != 0) return true;
    const unsigned long long available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    return static_cast<unsigned long long>(size) <= available;
  }

  static Result openFailed(const std::string& text) {
    logf("Error in openfile: {}", text);
    return archiveFault(text);
  }

  static Result writeFailed(const std::string& target, const char* operation, int err) {
    if (diskFull(err)) return noSpaceFor(target);
    const std::string text = std::string(operation) + " " + target + ": " + SystemErrorText(err);
    logf("Error in file copy: {}", text);
    return archiveFault(text);
  }

  std::string dst_;  // absolute and clean
  Fd dstFd_;
};

// The reader's input: the stream's next bytes, or its error as the archive's.
la_ssize_t readDecompressed(archive* a, void* client, const void** buffer) {
  auto next = static_cast<GzipStream*>(client)->Next();
  if (!next) {
    archive_set_error(a, EIO, "%s", next.error().c_str());
    return -1;
  }
  *buffer = next->data();
  return static_cast<la_ssize_t>(next->size());
}

}  // namespace

std::expected<void, UnpackError> UnGZipTarFile(const std::string& dst, int fd) {
  logf("UnGZip Tar file into directory: {}", dst);

  // Decompressed here, not by the reader's own filter, so that a cut archive
  // gives every member that ends before the cut (gzip_stream.h).
  GzipStream stream(fd);
  ArchivePtr reader(archive_read_new());
  if (!reader) return archiveFault("cannot allocate the archive reader");
  archive* a = reader.get();
  archive_read_support_format_tar(a);
  // A gzip stream with nothing in it holds no entries, which is not damage.
  archive_read_support_format_empty(a);
  // Data without a gzip header is refused by the stream: plain data is no collected archive.
  if (archive_read_open(a, &stream, nullptr, readDecompressed, nullptr) != ARCHIVE_OK) {
    return archiveFault(archiveError(a));
  }

  auto base = absolutePath(dst);
  if (!base) return archiveFault(base.error());
  Extractor extractor(*base);
  return extractor.extract(a);
}

}  // namespace diagsnap::wrapper
