// The collected-archive extractor, fed archives as a container could produce
// them. Each input is unpacked into a fresh directory; afterwards
//   - nothing exists outside that directory, and inside it only directories
//     and regular files (links, devices and pipes are never restored);
//   - the files hold no more bytes than the archive carries once decompressed:
//     an entry must not expand beyond its data (a sparse entry declaring a huge
//     size would otherwise fill the disk from a few hundred bytes). Holes kept
//     as holes cost nothing and are not counted.
// Writes are bounded while it runs: RLIMIT_FSIZE caps every file (with SIGXFSZ
// ignored the write fails with EFBIG instead of killing the process), and an
// input whose decompressed stream (as the extractor's reader decompresses it,
// up to a cut or damage) exceeds kMaxCarried is not tried.
// libFuzzer's -timeout bounds the time per input.
//
// Input: a gzip stream as is when it starts with the gzip magic bytes; any
// other bytes are a tar stream that the harness compresses first, so that
// mutations reach the tar headers instead of breaking the compression. In a tar
// stream every header's checksum is set right before compressing: nearly every
// mutation of a header breaks it, and the archive reader would drop the header
// before the extractor saw it. (Bad checksums still come in gzip inputs.)

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace {

namespace fs = std::filesystem;
using namespace diagsnap::fuzz;

constexpr size_t kMaxCarried = 4 << 20;     // decompressed bytes an input may hold
constexpr rlim_t kMaxFileSize = 8 << 20;    // above kMaxCarried: only an expanding entry reaches it

fs::path g_base;  // <tmp>/diagsnap-fuzz-untar.<pid>, removed at exit
fs::path g_run;   // g_base/run: the working directory; emptied before each input

struct ArchiveWriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Recomputes the checksum of every 512-byte block that carries the ustar magic.
std::string WithHeaderChecksums(std::string_view raw) {
  constexpr size_t kBlock = 512, kMagic = 257, kSum = 148, kSumWidth = 8;
  std::string tar(raw);
  for (size_t at = 0; at + kBlock <= tar.size(); at += kBlock) {
    if (tar.compare(at + kMagic, 5, "ustar") != 0) continue;
    std::fill_n(tar.begin() + static_cast<std::ptrdiff_t>(at + kSum), kSumWidth, ' ');
    unsigned sum = 0;
    for (size_t i = at; i < at + kBlock; ++i) sum += static_cast<unsigned char>(tar[i]);
    const std::string field = fmt::format("{:06o}", sum & 0777777);
    std::copy(field.begin(), field.end(), tar.begin() + static_cast<std::ptrdiff_t>(at + kSum));
    tar[at + kSum + 6] = '\0';
  }
  return tar;
}

std::string Gzip(std::string_view raw) {
  std::string out(raw.size() + raw.size() / 100 + 1024, '\0');
  size_t used = 0;
  std::unique_ptr<archive, ArchiveWriteFree> w(archive_write_new());
  archive_write_add_filter_gzip(w.get());
  archive_write_set_format_raw(w.get());
  archive_write_set_bytes_per_block(w.get(), 0);
  archive_write_set_filter_option(w.get(), "gzip", "compression-level", "1");
  Check(archive_write_open_memory(w.get(), out.data(), out.size(), &used) == ARCHIVE_OK, "gzip writer opens");
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_pathname(entry, "stream");
  Check(archive_write_header(w.get(), entry) == ARCHIVE_OK, "gzip writer takes the stream");
  archive_entry_free(entry);
  Check(raw.empty() || archive_write_data(w.get(), raw.data(), raw.size()) == static_cast<la_ssize_t>(raw.size()),
        "gzip writer takes the data");
  Check(archive_write_close(w.get()) == ARCHIVE_OK, "gzip writer closes");
  out.resize(used);
  return out;
}

void RemoveBase() {
  std::error_code ignored;
  fs::remove_all(g_base, ignored);
}

// A run that crashed could not remove its scratch directory: those of processes
// that are gone are removed here.
void RemoveStaleScratch(const fs::path& parent) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(parent, ignored)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("diagsnap-fuzz-untar.")) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + 20));
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ignored);
  }
}

void EmptyRunDirectory() {
  for (const auto& entry : fs::directory_iterator(g_run)) fs::remove_all(entry.path());
}

// The bytes a file takes: its size, or its allocated blocks when it has holes
// (holes cost no disk, so an extractor may keep a sparse entry's holes).
uintmax_t StoredBytes(const fs::path& file) {
  struct stat st {};
  Check(lstat(file.c_str(), &st) == 0, "an unpacked file can be examined", file.string());
  return std::min<uintmax_t>(static_cast<uintmax_t>(st.st_size), static_cast<uintmax_t>(st.st_blocks) * 512);
}

// What the extraction left in the run directory; fails on anything outside dst.
uintmax_t CheckTreeAndCountBytes(const fs::path& top, const fs::path& dst) {
  for (const auto& entry : fs::directory_iterator(g_base)) {
    Check(entry.path() == g_run, "nothing is written beside the run directory", entry.path().string());
  }
  uintmax_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(g_run); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const fs::file_status status = it->symlink_status();
    if (path == top) continue;
    const fs::path relative = path.lexically_relative(dst);
    Check(!relative.empty() && *relative.begin() != "..", "nothing is written outside dst", path.string());
    Check(fs::is_directory(status) || fs::is_regular_file(status),
          "only directories and regular files are restored", path.string());
    if (fs::is_regular_file(status)) bytes += StoredBytes(path);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const rlimit limit{kMaxFileSize, kMaxFileSize};
  Check(setrlimit(RLIMIT_FSIZE, &limit) == 0, "the file size limit is set");
  // Memory-backed when the host offers it: thousands of small trees per second.
  const char* tmp = std::getenv("TMPDIR");
  const fs::path parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp ? tmp : "/tmp");
  RemoveStaleScratch(parent);
  g_base = parent / ("diagsnap-fuzz-untar." + std::to_string(getpid()));
  fs::remove_all(g_base);
  g_run = g_base / "run";
  fs::create_directories(g_run);
  fs::permissions(g_base, fs::perms::owner_all);
  SetFailureCleanup(RemoveBase);
  std::atexit(RemoveBase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Here rather than at initialisation: libFuzzer installs its own handler after that.
  static const bool ignoring = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  Check(ignoring, "SIGXFSZ is ignored");
  const std::string_view input = AsText(data, size);
  const std::string gz = input.starts_with("\x1f\x8b") ? std::string(input) : Gzip(WithHeaderChecksums(input));
  const int fd = memfd_create("archive", MFD_CLOEXEC);
  Check(fd >= 0, "memfd_create");
  Check(write(fd, gz.data(), gz.size()) == static_cast<ssize_t>(gz.size()) && lseek(fd, 0, SEEK_SET) == 0,
        "the archive is in memory");
  // What the extractor's own reader decompresses, to the cut or damage.
  const size_t carried = DecompressedBytes(fd, kMaxCarried);
  Check(lseek(fd, 0, SEEK_SET) == 0, "the archive is read again from its start");
  if (carried > kMaxCarried) {
    close(fd);
    return -1;  // not worth keeping
  }

  EmptyRunDirectory();
  const fs::path top = g_run / "top";
  const fs::path dst = top / "dst";
  fs::create_directory(top);
  // In the run directory while it runs, so that a write made relative to the
  // working directory lands where it is seen. (libFuzzer's own paths may be
  // relative, so only for this call.)
  const int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Check(cwd >= 0 && chdir(g_run.c_str()) == 0, "into the run directory");
  const auto extracted = ExtractArchive(dst.string(), fd);
  Check(fchdir(cwd) == 0, "back to the working directory");
  close(cwd);
  close(fd);
  if (!extracted) Check(!extracted.error().empty(), "a failed extraction says why");

  const uintmax_t bytes = CheckTreeAndCountBytes(top, dst);
  if (bytes > carried) {
    Fail("the unpacked files hold more bytes than the archive carries",
         fmt::format("{} bytes unpacked from {} decompressed bytes; extraction {}", bytes, carried,
                     extracted ? "succeeded" : "failed: " + extracted.error()));
  }
  return 0;
}
