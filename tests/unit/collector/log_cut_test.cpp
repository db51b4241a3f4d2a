// Cutting a collected log down to its newest whole lines, and what a failed cut
// leaves behind: the original as it was and nothing else.

#include "collector/log_cut.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace diagsnap {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

struct stat StatOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A log with a known mode and an mtime in the past, so that any rewrite shows.
fs::path PlantLog(const fs::path& dir, const std::string& content) {
  const fs::path log = dir / "main.log";
  WriteFile(log, content);
  ::chmod(log.c_str(), 0640);
  const struct timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ::utimensat(AT_FDCWD, log.c_str(), past, 0);
  return log;
}

struct CutCase {
  const char* name;
  std::string content;
  uint64_t cap;
  std::string kept;
  bool insideLine;
};

TEST(LogCut, KeepsTheNewestWholeLines) {
  const std::string euro = "\xE2\x82\xAC";      // 3 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
  const CutCase cases[] = {
      {"the cut falls on a line start", "one\ntwo\nthree\n", 10, "two\nthree\n", false},
      {"the cut falls inside a line: that line goes", "one\ntwo\nthree\n", 9, "three\n", false},
      {"multi-byte characters at the cut", "gr\xC3\xBC\xC3\x9F" "e\nna\xC3\xAFve caf\xC3\xA9\n" + euro + "uro\n", 17,
       euro + "uro\n", false},
      {"no final newline: the last line counts", "a\nbb\nccc", 4, "ccc", false},
      {"no final newline, the last line longer than the cap", "a\nbb\ncccc", 3, "ccc", true},
      {"one line longer than the cap: its end, from a character's first byte", "xx" + euro + euro + euro + "\n", 8,
       euro + euro + "\n", true},
      {"up to three continuation bytes passed over", smile + smile + "\n", 7, smile + "\n", true},
      {"not UTF-8: no more than three bytes passed over", "a\x80\x80\x80\x80\x80\n", 6, "\x80\x80\n", true},
      {"CRLF lines stay whole", "one\r\ntwo\r\n", 6, "two\r\n", false},
      {"CRLF, the cut between CR and LF", "one\r\ntwo\r\n", 5, "two\r\n", false},
      {"a cap of one byte, final newline", "a\nb\n", 1, "\n", true},
      {"a cap of one byte, no final newline", "a\nb", 1, "b", false},
      {"a cap of 0 keeps nothing", "abc\n", 0, "", true},
      {"an empty log is not touched", "", 1, "", false},
      {"a log exactly at the cap is not touched", "one\ntwo\n", 8, "one\ntwo\n", false},
      {"the largest cap", "one\ntwo\n", std::numeric_limits<uint64_t>::max(), "one\ntwo\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path log = PlantLog(dir.path(), c.content);
    const struct stat before = StatOf(log);

    const auto cut = KeepNewestLines(log.string(), c.cap);

    ASSERT_TRUE(cut.has_value()) << cut.error();
    EXPECT_EQ(ReadFile(log), c.kept);
    EXPECT_EQ(cut->keptBytes, c.kept.size());
    EXPECT_EQ(cut->droppedBytes, c.content.size() - c.kept.size());
    EXPECT_EQ(cut->insideLine, c.insideLine);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"main.log"});
    const struct stat after = StatOf(log);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    const bool untouched = c.content.size() <= c.cap;
    EXPECT_EQ(after.st_ino == before.st_ino, untouched);
    EXPECT_EQ(after.st_mtim.tv_sec == before.st_mtim.tv_sec, untouched);
  }
}

// Logs that span many read blocks, with the newline that ends the search in a later
// block than the one where it began: the kept part is the longest run of whole
// lines at the end that fits.
TEST(LogCut, FindsTheCutAcrossReadBlocks) {
  std::string lines;
  for (int i = 0; lines.size() < (size_t{600} << 10); ++i) {
    lines += "2026-12-16T10:00:00Z INFO request " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), '.') +
             "\n";
  }
  const std::string longLine = std::string(size_t{200} << 10, 'x') + "\n";
  const std::pair<std::string, uint64_t> cases[] = {
      {lines, 100 << 10},
      {lines, 300'001},
      {longLine + "tail\n", 150 << 10},
      {lines + longLine + lines, 700 << 10},
  };
  for (const auto& [content, cap] : cases) {
    TempDir dir;
    const fs::path log = PlantLog(dir.path(), content);

    const auto cut = KeepNewestLines(log.string(), cap);

    ASSERT_TRUE(cut.has_value()) << cut.error();
    ASSERT_FALSE(cut->insideLine);
    const std::string kept = ReadFile(log);
    ASSERT_LE(kept.size(), cap);
    ASSERT_EQ(kept.size() + cut->droppedBytes, content.size());
    ASSERT_EQ(content.compare(cut->droppedBytes, std::string::npos, kept), 0);
    EXPECT_EQ(content[cut->droppedBytes - 1], '\n') << "the kept part starts a line";
    const size_t previousLine = content.rfind('\n', cut->droppedBytes - 2) + 1;
    EXPECT_GT(content.size() - previousLine, cap) << "one more line would not have fitted";
  }
}

TEST(LogCut, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const fs::path target = dir.path() / "elsewhere.log";
  WriteFile(target, "one\ntwo\nthree\n");
  const fs::path link = dir.path() / "link.log";
  fs::create_symlink(target, link);
  const fs::path fifo = dir.path() / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<fs::path, std::string> cases[] = {
      {link, "cannot cut " + link.string() + ": it is a symbolic link"},
      {fifo, "cannot cut " + fifo.string() + ": not a regular file"},  // and no wait for a writer
      {dir.path(), "cannot cut " + dir.str() + ": not a regular file"},
      {dir.path() / "missing.log",
       "cannot cut " + (dir.path() / "missing.log").string() + ": opening it: no such file or directory"},
  };
  for (const auto& [path, message] : cases) {
    const auto cut = KeepNewestLines(path.string(), 4);
    ASSERT_FALSE(cut.has_value()) << path;
    EXPECT_EQ(cut.error(), message);
  }
  EXPECT_EQ(ReadFile(target), "one\ntwo\nthree\n");
}

// A mount of this test process's own: it has a mount namespace of its own (made on
// first use, private, so nothing reaches the host), and the mount is gone when the
// object is, or at the latest when the process ends.
class PrivateMount {
 public:
  // Empty when mounts cannot be made here (not root, no namespaces); the test then skips.
  static std::string Unavailable() {
    static const std::string reason = [] {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making / private: ") + std::strerror(errno);
      }
      return std::string();
    }();
    return reason;
  }

  static PrivateMount Tmpfs(const fs::path& at, const char* options) {
    return PrivateMount(at, ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0);
  }

  static PrivateMount ReadOnlyBind(const fs::path& at) {
    const bool bound = ::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    PrivateMount mount(at, bound);
    mount.made_ = bound && ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    return mount;
  }

  PrivateMount(PrivateMount&& other) noexcept : at_(std::move(other.at_)), made_(other.made_) { other.at_.clear(); }
  ~PrivateMount() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool made() const { return made_; }

 private:
  PrivateMount(fs::path at, bool mounted) : at_(mounted ? std::move(at) : fs::path()), made_(mounted) {}
  fs::path at_;
  bool made_;
};

// A directory dir holding main.log with content, made unwritable in one way.
using Fault = std::function<PrivateMount(const fs::path& dir, const std::string& content)>;

struct FaultCase {
  const char* name;
  Fault fault;
  std::string content;
  uint64_t cap;
  std::string step;  // where the message says the cut failed, before the system's reason
};

TEST(LogCut, AFailedCutLeavesTheOriginalAndNothingElse) {
  if (const std::string reason = PrivateMount::Unavailable(); !reason.empty()) GTEST_SKIP() << reason;
  std::string log40k;
  while (log40k.size() < 40'000) log40k += "2026-12-16T10:00:00Z WARN queue depth " + std::to_string(log40k.size()) + "\n";
  const FaultCase cases[] = {
      {"a read-only directory: the new file cannot be made",
       [](const fs::path& dir, const std::string& content) {
         PlantLog(dir, content);
         return PrivateMount::ReadOnlyBind(dir);
       },
       "one\ntwo\nthree\n", 6, "creating {log}.cut-XXXXXX: read-only file system"},
      // 64 KiB holds the 40 KB log but not 32 KB more.
      {"a full disk: the copy cannot be written",
       [](const fs::path& dir, const std::string& content) {
         PrivateMount mount = PrivateMount::Tmpfs(dir, "size=64k,mode=0755");
         if (mount.made()) PlantLog(dir, content);
         return mount;
       },
       log40k, 32'000, "copying its end to {log}.cut-XXXXXX: no space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const fs::path dir = scratch.path() / "logs";
    fs::create_directory(dir);
    const fs::path log = dir / "main.log";
    const PrivateMount mount = c.fault(dir, c.content);
    ASSERT_TRUE(mount.made()) << std::strerror(errno);
    ASSERT_EQ(ReadFile(log), c.content);
    const struct stat before = StatOf(log);

    const auto cut = KeepNewestLines(log.string(), c.cap);

    ASSERT_FALSE(cut.has_value());
    // The temporary name is random: compare the message with it masked.
    std::string message = cut.error();
    const size_t random = message.find(".cut-");
    ASSERT_NE(random, std::string::npos) << message;
    message.replace(random + 5, 6, "XXXXXX");
    std::string step = c.step;
    step.replace(step.find("{log}"), 5, log.string());
    EXPECT_EQ(message, "cannot cut " + log.string() + ": " + step);
    EXPECT_EQ(ReadFile(log), c.content);
    EXPECT_EQ(StatOf(log).st_ino, before.st_ino);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"main.log"});
  }
}

}  // namespace
}  // namespace diagsnap
