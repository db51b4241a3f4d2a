/*
 * Builds tar archives in memory, unpacks them with UnGZipTarFile and checks the resulting tree,
 * file modes, log lines and error. Ordinary archives come from libarchive through buildTar; those
 * it would not write are put together from raw 512-byte blocks and compressed with gzipBytes. The
 * bytes then go through extract, which hands them over as a file descriptor and turns the result
 * and the captured standard error into one plain struct. The fixture keeps a neighbour directory
 * beside the target, so that a write which escapes the target shows up as a change there or as a
 * new name next to it.
 */
#include "wrapper/untar.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/unit/wrapper/test_support.h"

namespace diagsnap::wrapper {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;
using namespace diagsnap::wrapper::testing;

// ---- building archives in memory ------------------------------------------------------------

enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo };

// One member for buildTar. The defaults let a table row name only what matters to it, so {"late",
// Kind::File} is an empty file with mode 0644.
struct TarEntry {
  TarEntry(std::string name, Kind kind = Kind::File, std::string content = {}, mode_t perm = 0644,
           std::string link = {})
      : name(std::move(name)), kind(kind), content(std::move(content)), perm(perm), link(std::move(link)) {}
  std::string name;
  Kind kind;
  std::string content;
  mode_t perm;
  std::string link;  // target of a symbolic or hard link
};

// Write callback for libarchive: out is the std::string given to archive_write_open. Returning the
// full size reports that every byte was taken.
la_ssize_t appendToString(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// A hard link has no file type of its own in libarchive. It goes in as a regular file, and the
// link target set in buildTar is what makes it a link.
mode_t fileType(Kind kind) {
  switch (kind) {
    case Kind::Dir: return AE_IFDIR;
    case Kind::Symlink: return AE_IFLNK;
    case Kind::CharDevice: return AE_IFCHR;
    case Kind::Fifo: return AE_IFIFO;
    case Kind::File:
    case Kind::Hardlink: return AE_IFREG;
  }
  return AE_IFREG;
}

// A tar stream written by libarchive in the given format, gzip-compressed unless told otherwise.
std::string buildTar(const std::vector<TarEntry>& entries, int format = ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
                     bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format(a, format);
  if (gzip) archive_write_add_filter_gzip(a);
  // Keeps libarchive from padding the last output block, so the string ends where the data ends
  // and cutting it by size cuts real content.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, appendToString, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, fileType(e.kind));
    archive_entry_set_perm(entry, e.perm);
    if (e.kind == Kind::Symlink) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.kind == Kind::Hardlink) archive_entry_set_hardlink(entry, e.link.c_str());
    if (e.kind == Kind::CharDevice) archive_entry_set_rdev(entry, makedev(1, 3));
    // Only plain files carry a body. A size above zero on any other kind would announce data that
    // is never written.
    archive_entry_set_size(entry, e.kind == Kind::File ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (e.kind == Kind::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the gzip filter into out, so it has to come
  // before out is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Any bytes as one gzip member.
std::string gzipBytes(const std::string& data) {
  std::string out;
  archive* a = archive_write_new();
  // The raw format adds no headers of its own, so the compressed stream holds exactly the given
  // bytes, whether or not they form a valid tar. It takes a single entry, whose name is not stored
  // as a tar header.
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, appendToString, nullptr);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  archive_write_header(a, entry);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A hand-made ustar header, for type bytes and damage that no writer produces.
std::string rawHeader(const std::string& name, char type, size_t size, bool breakChecksum = false) {
  std::string h(512, '\0');
  // Overwrites in place with text of the same length, so the header stays 512 bytes and later
  // fields keep their offsets.
  auto put = [&](size_t at, const std::string& text) { h.replace(at, text.size(), text); };
  put(0, name.substr(0, 100));
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  char octal[16];
  // Sizes are eleven octal digits, and the NUL already in the block ends the field: 8 bytes become
  // 00000000010.
  std::snprintf(octal, sizeof octal, "%011zo", size);
  put(124, octal);
  put(136, "00000000000");
  h[156] = type;
  // The explicit length keeps the NUL that belongs to the magic; a plain literal would stop before
  // it.
  put(257, std::string("ustar\0", 6));
  put(263, "00");
  // The checksum is defined over the header with its own field read as eight spaces, so they must
  // be in place before the sum is taken.
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  if (breakChecksum) sum += 1;
  std::snprintf(octal, sizeof octal, "%06o", sum);
  // Six octal digits, a NUL and a space fill the eight bytes again.
  put(148, std::string(octal) + std::string("\0 ", 2));
  return h;
}

// A header, the content and zero padding up to the next 512-byte block. Five bytes of content get
// 507 of padding; empty content or exactly 512 bytes get none, which is what the outer remainder
// is for.
std::string rawMember(const std::string& name, char type, const std::string& content) {
  std::string member = rawHeader(name, type, content.size()) + content;
  member.append((512 - content.size() % 512) % 512, '\0');
  return member;
}

// Two zero blocks of 512 bytes mark the end of a tar archive.
std::string endOfArchive() { return std::string(1024, '\0'); }

// ---- running the extraction -------------------------------------------------------------------

struct Outcome {
  // The text fields stay empty on success. Inside this namespace the struct hides the Outcome
  // template that test_support.h uses.
  bool ok = false;
  std::string error;
  bool noSpace = false;
  std::string dropped;           // the entry the damage cut short
  std::vector<std::string> log;  // messages after the opening line
};

// Unpacks bytes into dst and reports what happened. It also checks that the opening log line
// appears, even for input that is refused, and strips it so that tests compare only the messages
// after it.
Outcome extract(const std::string& dst, const std::string& bytes) {
  const int fd = ::memfd_create("archive", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  // The write leaves the descriptor at the end of the data, so without the rewind that follows
  // there would be nothing left to read.
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  ::testing::internal::CaptureStderr();
  auto result = UnGZipTarFile(dst, fd);
  std::vector<std::string> lines = logMessages(::testing::internal::GetCapturedStderr());
  ::close(fd);
  Outcome outcome;
  outcome.ok = result.has_value();
  if (!result) {
    outcome.error = result.error().text;
    outcome.noSpace = result.error().noSpace;
    outcome.dropped = result.error().droppedEntry;
  }
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) {
    EXPECT_EQ(lines.front(), "UnGZip Tar file into directory: " + dst);
    outcome.log.assign(lines.begin() + 1, lines.end());
  }
  return outcome;
}

// dst and a neighbour "outside" that no archive may touch.
class UntarTest : public ::testing::Test {
 protected:
  // Creates outside along with its file but leaves dst missing, so tests can tell whether the
  // extraction made it.
  void SetUp() override { writeFile(outside + "/secret", "keep"); }

  // Checks the neighbour's names and content, then the names directly under root. The second part
  // catches an escape that misses the neighbour: an entry such as ../made would appear there as
  // "made".
  void expectOutsideUntouched() {
    EXPECT_THAT(treeOf(outside), ElementsAre("secret"));
    EXPECT_EQ(readFile(outside + "/secret"), "keep");
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(root.path())) top.push_back(e.path().filename().string());
    std::vector<std::string> allowed{"outside"};
    if (exists(dst)) allowed.push_back("dst");
    EXPECT_THAT(top, UnorderedElementsAreArray(allowed));
  }

  // Must stay first: dst and outside are initialised from it, and members are initialised in the
  // order they are declared.
  ScratchDir root;
  std::string dst = root / "dst";
  std::string outside = root / "outside";
};

TEST_F(UntarTest, UnpacksDirectoriesAndFilesWithModes) {
  // Fixes the umask so the expected modes do not depend on the caller's: 0666 less 022 gives 0644.
  // It is restored before the first ASSERT, which could otherwise leave the test with the changed
  // mask.
  const mode_t old = ::umask(022);
  const std::string bytes = buildTar({
      {"./", Kind::Dir, "", 0700},
      {"./ns/", Kind::Dir},
      {"./ns/pod.yaml", Kind::File, "status: {}\n", 0640},
      {"./ns/deep/er/run.sh", Kind::File, "#!/bin/sh\n", 04777},
      {"./empty", Kind::File, "", 0666},
  });
  const Outcome out = extract(dst, bytes);
  ::umask(old);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_THAT(out.log, ::testing::IsEmpty());
  EXPECT_THAT(treeOf(dst), ElementsAre("empty", "ns", "ns/deep", "ns/deep/er", "ns/deep/er/run.sh", "ns/pod.yaml"));
  EXPECT_EQ(readFile(dst + "/ns/pod.yaml"), "status: {}\n");
  EXPECT_EQ(permissions(dst + "/ns/pod.yaml"), 0640u);
  EXPECT_EQ(permissions(dst + "/ns/deep/er/run.sh"), 0755u);  // lowest nine bits only, less the umask
  EXPECT_EQ(permissions(dst + "/empty"), 0644u);
  EXPECT_EQ(permissions(dst + "/ns/deep"), 0755u);  // made for a file, not from an entry
  EXPECT_EQ(permissions(dst), 0755u);               // directories are 0755 whatever the entry says
  expectOutsideUntouched();
}

// tar reads the package as this user, and the run removes it afterwards: a
// member that no one may read would stop both.
TEST_F(UntarTest, FilesAreAlwaysReadableAndWritableByTheirOwner) {
  const mode_t old = ::umask(022);
  const Outcome out = extract(dst, buildTar({{"locked", Kind::File, "data", 0000}, {"exec", Kind::File, "x", 0100}}));
  ::umask(old);
  ASSERT_TRUE(out.ok) << out.error;
  // Read and write for the owner are added to the entry's mode: 0000 becomes 0600, and 0100
  // becomes 0700.
  EXPECT_EQ(permissions(dst + "/locked"), 0600u);
  EXPECT_EQ(permissions(dst + "/exec"), 0700u);
}

TEST_F(UntarTest, LongNamesInGnuAndPaxFormats) {
  // 218 bytes in all, more than the 100 of the tar name field, so the name cannot sit in that
  // field alone.
  const std::string longName = "ns/" + std::string(120, 'p') + "/" + std::string(90, 'c') + ".log";
  for (int format : {ARCHIVE_FORMAT_TAR_GNUTAR, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED}) {
    // A new directory for each format, so the second pass cannot succeed on the file left by the
    // first.
    ScratchDir scratch;
    const Outcome out = extract(scratch / "d", buildTar({{longName, Kind::File, "log text"}}, format));
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(readFile(scratch / ("d/" + longName)), "log text") << format;
  }
}

TEST_F(UntarTest, OldStyleTypeByteZero) {
  // Old archives use a NUL type byte for files and directories alike; the slash at the end of the
  // name is what marks the directory.
  const std::string bytes =
      gzipBytes(rawMember("olddir/", '\0', "") + rawMember("olddir/file", '\0', "zero") + endOfArchive());
  const Outcome out = extract(dst, bytes);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(fs::is_directory(dst + "/olddir"));
  EXPECT_EQ(readFile(dst + "/olddir/file"), "zero");
}

TEST_F(UntarTest, ConcatenatedGzipMembersAreOneStream) {
  const std::string tar = rawMember("a", '0', "first") + rawMember("b", '0', "second") + endOfArchive();
  // The cut at byte 700 falls in the padding of "a", whose header and body fill the first 1024
  // bytes. A reader that stopped after the first gzip member would never reach "b".
  const Outcome out = extract(dst, gzipBytes(tar.substr(0, 700)) + gzipBytes(tar.substr(700)));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(readFile(dst + "/a"), "first");
  EXPECT_EQ(readFile(dst + "/b"), "second");
}

TEST_F(UntarTest, LinksDevicesAndPipesAreSkipped) {
  // The links point outside dst, yet the run succeeds because they are skipped rather than
  // refused. The last entry shows that extraction goes on after them.
  const Outcome out = extract(dst, buildTar({
                                       {"ln", Kind::Symlink, "", 0777, outside},
                                       {"hard", Kind::Hardlink, "", 0644, "../outside/secret"},
                                       {"null", Kind::CharDevice},
                                       {"pipe", Kind::Fifo},
                                       {"after", Kind::File, "still here"},
                                   }));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_THAT(out.log, ::testing::IsEmpty());
  EXPECT_THAT(treeOf(dst), ElementsAre("after"));
  expectOutsideUntouched();
}

TEST_F(UntarTest, ExistingLongerFileIsReplacedAndKeepsItsMode) {
  // The old text is longer than the new one, so any part of it left behind would show. The entry's
  // 0644 does not replace the 0600 of a file that already exists.
  writeFile(dst + "/a.txt", "a much longer text from an earlier run", 0600);
  const Outcome out = extract(dst, buildTar({{"a.txt", Kind::File, "short", 0644}}));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(readFile(dst + "/a.txt"), "short");
  EXPECT_EQ(permissions(dst + "/a.txt"), 0600u);
}

// Hostile names and trees: whatever happens, nothing outside dst changes.
TEST_F(UntarTest, NothingIsWrittenOutsideDst) {
  struct Case {
    const char* label;
    std::vector<TarEntry> entries;
    std::function<void(const std::string& dst, const std::string& outside)> before;
    bool ok;
    std::vector<std::string> tree;  // dst afterwards
    std::vector<std::string> log;   // lines after the opening one
  };
  const auto none = [](const std::string&, const std::string&) {};
  // A name that climbs above dst ends the run: entries before it stay, and "late" after it is
  // never made. A climb that stays inside is resolved first, so sub/../back gives only "back". In
  // the row with a symlink entry the link is skipped, and "ln" then appears as a real directory
  // made for the file below it.
  const std::vector<Case> cases = {
      {"parent climb", {{"ok", Kind::File, "1"}, {"../outside/secret", Kind::File, "evil"}, {"late", Kind::File}},
       none, false, {"ok"}, {}},
      {"climb in the middle", {{"a/../../x", Kind::File, "evil"}}, none, false, {}, {}},
      {"climb as a directory", {{"../made", Kind::Dir}}, none, false, {}, {}},
      {"climb as a link, which would be skipped",
       {{"ok", Kind::File, "1"}, {"../outlink", Kind::Symlink, "", 0777, "x"}, {"late", Kind::File}},
       none, false, {"ok"}, {}},
      {"absolute name stays inside", {{"/abs/f", Kind::File, "in"}}, none, true, {"abs", "abs/f"}, {}},
      {"climb that comes back", {{"sub/../back", Kind::File, "in"}}, none, true, {"back"}, {}},
      {"symlink entry then a file through it",
       {{"ln", Kind::Symlink, "", 0777, "../outside"}, {"ln/secret", Kind::File, "evil"}},
       none, true, {"ln", "ln/secret"}, {}},
      {"existing symlink as a parent",
       {{"link/secret", Kind::File, "evil"}},
       [](const std::string& d, const std::string& o) {
         // The link is planted by hand, since symlink entries in an archive are skipped and could
         // not set up this case.
         makeDir(d);
         ASSERT_EQ(::symlink(o.c_str(), (d + "/link").c_str()), 0);
       },
       false, {"link"}, {}},
      {"existing symlink as a parent of a directory entry",
       {{"link/newdir/", Kind::Dir}},
       [](const std::string& d, const std::string& o) {
         // Following the link here would create newdir in the neighbour without writing any file.
         makeDir(d);
         ASSERT_EQ(::symlink(o.c_str(), (d + "/link").c_str()), 0);
       },
       false, {"link"}, {}},
      {"existing symlink as the file itself",
       {{"target", Kind::File, "evil"}},
       [](const std::string& d, const std::string& o) {
         makeDir(d);
         // Writing through this link would overwrite the neighbour's file. The expected message is
         // the system's text for an open that refuses to follow a link.
         ASSERT_EQ(::symlink((o + "/secret").c_str(), (d + "/target").c_str()), 0);
       },
       false, {"target"}, {"Error in openfile: open DST/target: too many levels of symbolic links"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes links planted by the row before without following them, so the neighbour survives
    // the cleanup.
    fs::remove_all(dst);
    c.before(dst, outside);
    const Outcome out = extract(dst, buildTar(c.entries));
    EXPECT_EQ(out.ok, c.ok) << out.error;
    std::vector<std::string> expectedLog;
    // The rows cannot know the scratch path, so they write DST in its place. Each expected line
    // must contain it, because replace throws when find comes back empty-handed.
    for (std::string line : c.log) expectedLog.push_back(line.replace(line.find("DST"), 3, dst));
    EXPECT_EQ(out.log, expectedLog);
    // An empty list fits both an empty dst and a missing one, as treeOf returns nothing for a
    // directory it cannot open.
    EXPECT_EQ(treeOf(dst), c.tree);
    expectOutsideUntouched();
  }
}

TEST_F(UntarTest, PlainDataIsRefusedBeforeAnythingIsMade) {
  // A valid tar without compression, plain text and no bytes at all: each must fail before dst is
  // created.
  for (const std::string& bytes : {buildTar({{"a", Kind::File, "x"}}, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, false),
                                   std::string("just text\n"), std::string()}) {
    const Outcome out = extract(dst, bytes);
    EXPECT_FALSE(out.ok);
    EXPECT_THAT(out.log, ::testing::IsEmpty());
    EXPECT_FALSE(exists(dst));
  }
}

TEST_F(UntarTest, ArchivesWithoutEntriesUnpackNothing) {
  // Unlike input of zero bytes, a gzip stream with nothing inside counts as an archive without
  // entries and succeeds.
  for (const std::string& bytes : {gzipBytes(""), gzipBytes(endOfArchive())}) {
    const Outcome out = extract(dst, bytes);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_THAT(out.log, ::testing::IsEmpty());
    EXPECT_FALSE(exists(dst));
  }
}

// What came before the damage stays; the entry the cut ends inside is dropped,
// never left half-written to pass for the whole of it.
TEST_F(UntarTest, DamagedDataStopsWithoutALineAndKeepsWhatWasWritten) {
  // The fixed seed gives the same bytes on every run. Noise hardly compresses, so "big" fills
  // nearly all of the archive and a cut at half its size lands inside that entry.
  std::mt19937 random(7);
  std::string noise(256 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string whole = buildTar({{"first", Kind::File, "complete"}, {"big", Kind::File, noise}});
  const Outcome truncated = extract(dst, whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(truncated.ok);
  EXPECT_THAT(truncated.log, ::testing::IsEmpty());
  EXPECT_EQ(truncated.dropped, "big");
  EXPECT_THAT(treeOf(dst), ElementsAre("first"));
  EXPECT_EQ(readFile(dst + "/first"), "complete");

  fs::remove_all(dst);
  // The gzip layer is intact here; only the checksum of the second header is off by one, after
  // "good" has been fully read.
  std::string badHeader = rawMember("good", '0', "ok") + rawHeader("bad", '0', 0, true) + endOfArchive();
  const Outcome damaged = extract(dst, gzipBytes(badHeader));
  EXPECT_FALSE(damaged.ok);
  EXPECT_THAT(damaged.log, ::testing::IsEmpty());
  EXPECT_EQ(damaged.dropped, "");  // the damage lies between entries
  EXPECT_EQ(readFile(dst + "/good"), "ok");
}

TEST_F(UntarTest, FileInTheWayOfADirectoryIsAMkdirError) {
  writeFile(dst + "/a", "a plain file");
  const Outcome out = extract(dst, buildTar({{"a/b.txt", Kind::File, "x"}}));
  EXPECT_FALSE(out.ok);
  // Unlike damaged data, a failure on the file system does leave a log line.
  EXPECT_THAT(out.log, ElementsAre("Error in mkdir: mkdir " + dst + "/a: not a directory"));
  EXPECT_EQ(readFile(dst + "/a"), "a plain file");
}

// A directory entry whose name is already taken, even by a plain file, is passed over without an
// error, and the entries after it are still unpacked.
TEST_F(UntarTest, ExistingEntryAtADirectoryTargetIsLeftAlone) {
  writeFile(dst + "/d", "file where the archive has a directory");
  const Outcome out = extract(dst, buildTar({{"d/", Kind::Dir}, {"e/", Kind::Dir}}));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(readFile(dst + "/d"), "file where the archive has a directory");
  EXPECT_TRUE(fs::is_directory(dst + "/e"));
}

}  // namespace
}  // namespace diagsnap::wrapper
