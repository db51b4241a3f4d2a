#include "collector/log_cut.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/fd.h"
#include "common/io.h"
#include "common/try.h"
#include "common/utf8.h"

// The cut runs once the client that wrote the log has exited, so the file no longer
// grows: its size is read once, and bytes appended after that would not survive the
// rename. Nothing else writes into the collector's work tree.

namespace diagsnap {
namespace {

constexpr size_t kBlock = size_t{64} << 10;


// Removes the file at its name unless told it is wanted.
class Unwanted {
 public:
  explicit Unwanted(std::string path) : path_(std::move(path)) {}
  ~Unwanted() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Unwanted(const Unwanted&) = delete;
  Unwanted& operator=(const Unwanted&) = delete;
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// A read failure: errno's value, or 0 when the file ended before the bytes expected,
// which only a file changed by someone else can cause.
using ReadResult = std::expected<size_t, int>;

// Up to size bytes at offset, fewer only at the end of the file.
ReadResult ReadAt(int fd, char* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// The offset of the first '\n' in [from, end), or end; one block in memory at a time.
std::expected<uint64_t, int> FindNewline(int fd, uint64_t from, uint64_t end) {
  std::vector<char> block(kBlock);
  for (uint64_t at = from; at < end;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, end - at));
    const ReadResult got = ReadAt(fd, block.data(), want, at);
    if (!got) return std::unexpected(got.error());
    if (*got < want) return std::unexpected(0);
    if (const void* hit = ::memchr(block.data(), '\n', want)) {
      return at + static_cast<uint64_t>(static_cast<const char*>(hit) - block.data());
    }
    at += want;
  }
  return end;
}

struct CutPoint {
  uint64_t offset = 0;
  bool insideLine = false;
};

// Where the kept part of a file of size bytes begins, for size > cap.
std::expected<CutPoint, int> FindCut(int fd, uint64_t size, uint64_t cap) {
  const uint64_t earliest = size - cap;  // at least 1
  // A line starts after each '\n' but the last byte, so one at earliest - 1 or later
  // and before size - 1 ends the line before the first whole line kept.
  const uint64_t newline = TRY(FindNewline(fd, earliest - 1, size - 1));
  if (newline < size - 1) return CutPoint{newline + 1, false};
  // No line starts there: keep the end of the last line from a character's first byte.
  std::array<char, 3> head{};
  const size_t want = static_cast<size_t>(std::min<uint64_t>(head.size(), size - earliest));
  const ReadResult got = ReadAt(fd, head.data(), want, earliest);
  if (!got) return std::unexpected(got.error());
  if (*got < want) return std::unexpected(0);
  size_t skip = 0;
  while (skip < want && IsContinuationByte(head[skip])) ++skip;
  return CutPoint{earliest + skip, true};
}

// Copies length bytes of in from offset to out's current position: inside the kernel
// where the file system allows it, else through one block.
std::expected<void, int> CopyRange(int in, uint64_t offset, uint64_t length, int out) {
  loff_t from = static_cast<loff_t>(offset);
  uint64_t left = length;
  while (left > 0) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, uint64_t{1} << 30));
    const ssize_t n = ::copy_file_range(in, &from, out, nullptr, chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) break;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(0);
    left -= static_cast<uint64_t>(n);
  }
  std::vector<char> block(kBlock);
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, left));
    const ReadResult got = ReadAt(in, block.data(), want, static_cast<uint64_t>(from));
    if (!got) return std::unexpected(got.error());
    if (*got < want) return std::unexpected(0);
    errno = 0;
    if (!WriteAll(out, std::string_view(block.data(), want))) return std::unexpected(errno != 0 ? errno : EIO);
    from += static_cast<loff_t>(want);
    left -= want;
  }
  return {};
}

std::string Failure(const std::string& path, std::string_view doing, int err) {
  const std::string reason = err == 0 ? std::string("it changed while being cut") : SystemErrorText(err);
  return fmt::format("cannot cut {}: {}: {}", path, doing, reason);
}

}  // namespace

std::expected<LogCut, std::string> KeepNewestLines(const std::string& path, uint64_t capBytes) {
  // O_NONBLOCK: a FIFO planted under the name must not stall the run; it is refused below.
  Fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) {
    const int err = errno;
    if (err == ELOOP) return std::unexpected(fmt::format("cannot cut {}: it is a symbolic link", path));
    return std::unexpected(Failure(path, "opening it", err));
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(Failure(path, "reading its size", errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("cannot cut {}: not a regular file", path));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size <= capBytes) return LogCut{0, size, false};

  const auto cut = FindCut(in.get(), size, capBytes);
  if (!cut) return std::unexpected(Failure(path, "reading it", cut.error()));

  std::string kept = path + ".cut-XXXXXX";
  Fd out(::mkostemp(kept.data(), O_CLOEXEC));
  if (out.get() < 0) return std::unexpected(Failure(path, fmt::format("creating {}", kept), errno));
  Unwanted unwanted(kept);
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) {
    return std::unexpected(Failure(path, fmt::format("setting the mode of {}", kept), errno));
  }
  const auto copied = CopyRange(in.get(), cut->offset, size - cut->offset, out.get());
  if (!copied) return std::unexpected(Failure(path, fmt::format("copying its end to {}", kept), copied.error()));
  // No fsync: a crash loses the whole collection anyway; the rename only has to be
  // atomic for whoever reads the tree, and it is.
  if (!out.close()) {
    const int err = errno;
    return std::unexpected(Failure(path, fmt::format("writing {}", kept), err));
  }
  if (::rename(kept.c_str(), path.c_str()) != 0) {
    return std::unexpected(Failure(path, fmt::format("renaming {} over it", kept), errno));
  }
  unwanted.Keep();
  return LogCut{cut->offset, size - cut->offset, cut->insideLine};
}

}  // namespace diagsnap
