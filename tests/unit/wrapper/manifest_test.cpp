/*
 * Pins the exact text of the manifest: string quoting, then time formatting, then whole documents,
 * and last the file that addManifest writes. Expected times come from one fixed instant plus
 * nanoseconds and a zone offset, so the text does not depend on the host's clock. addManifest is
 * different, as it puts the current time into the manifest before writing it. The file tests work
 * in a temporary directory made for the test and removed after it.
 */
#include "wrapper/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/unit/wrapper/test_support.h"

namespace fs = std::filesystem;
using namespace diagsnap::wrapper;
using diagsnap::wrapper::testing::readFile;
using diagsnap::wrapper::testing::writeFile;
using diagsnap::TimePoint;

namespace {

// 2024-05-01T09:04:05Z plus the given nanoseconds.
TimePoint may1(int64_t nanos = 0) {
  // The LL suffixes make this a 64-bit product: about 1.7e18 nanoseconds, well below the int64
  // limit of about 9.2e18.
  return TimePoint{std::chrono::nanoseconds(1714554245LL * 1000000000LL + nanos)};
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the six X's, so the pattern has to be a writable array and
    // not a string literal; dir_ takes a copy before the array goes out of scope.
    char pattern[] = "/tmp/manifest_test_XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

}  // namespace

TEST(JsonQuote, EscapesEveryRule) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"kubectl get a -o yaml | grep x > out && echo <ok>", R"("kubectl get a -o yaml | grep x \u003e out \u0026\u0026 echo \u003cok\u003e")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
      {"bad\xFF", R"("bad\ufffd")"},
      {"cut\xC3", R"("cut\ufffd")"},
      {"\xE2\x82" "A", R"("\ufffd\ufffdA")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},                  // overlong NUL
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},        // surrogate half
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\x80x", R"("\ufffdx")"},                          // stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(jsonQuote(c.in), c.out) << c.in;
}

TEST(FormatRfc3339, WritesZoneAndTrimmedNanoseconds) {
  // Fractions lose trailing zeros but keep leading ones: 120000000 ns gives .12 and 5 ns gives
  // .000000005. The offset shifts the printed clock as well, so at -10 hours 09:04 UTC falls on
  // the evening before. A default ZonedTime prints year 1 and is distinct from the Unix epoch in
  // the last row.
  struct Case {
    ZonedTime t;
    const char* text;
  } cases[] = {
      {ZonedTime{}, "0001-01-01T00:00:00Z"},
      {zonedAt(may1(), 0), "2024-05-01T09:04:05Z"},
      {zonedAt(may1(5), 0), "2024-05-01T09:04:05.000000005Z"},
      {zonedAt(may1(120000000), 0), "2024-05-01T09:04:05.12Z"},
      {zonedAt(may1(999999999), 0), "2024-05-01T09:04:05.999999999Z"},
      {zonedAt(may1(500000000), 19800), "2024-05-01T14:34:05.5+05:30"},
      {zonedAt(may1(), -7 * 3600), "2024-05-01T02:04:05-07:00"},
      {zonedAt(may1(), -10 * 3600), "2024-04-30T23:04:05-10:00"},
      {zonedAt(TimePoint{}, 0), "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRfc3339(c.t), c.text);
}

TEST(ClockReading, CarriesTheHostsLocalOffset) {
  const char* saved = std::getenv("TZ");
  // Copied, because the pointer from getenv may not survive the setenv that follows. The old zone
  // is put back before the checks, and an unset TZ is unset again, as an empty value would not be
  // the same.
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", "IST-05:30", 1);  // POSIX sign: five and a half hours east of UTC
  ::tzset();
  const ZonedTime now = clockReading();
  if (saved) ::setenv("TZ", previous.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();

  EXPECT_FALSE(now.isZero());
  EXPECT_EQ(now.utc_offset_seconds, 19800);
  EXPECT_TRUE(formatRfc3339(now).ends_with("+05:30")) << formatRfc3339(now);
}

TEST(ManifestJson, RootManifestExactText) {
  Manifest m;
  m.Version = "4.0.0";
  m.TS = {zonedAt(may1(500000000), 7200), zonedAt(may1(1000000000), 0)};
  m.PkgType = "root";
  m.RootDir = "diagsnap";
  m.FileSystemDir = "filesystem";
  // The unset stop time is written out as year 1 and not dropped. In the container entry below,
  // the empty id and image do vanish along with their keys.
  Subpackage resource{"subpackages/cluster-Info.tar.gz", "container", {zonedAt(may1(), 0), ZonedTime{}},
                      "cluster-Info", "5f3c9e2a7b1d", "registry.local/diagsnap/debug-sidecar:1.0",
                      "subpackage-logs/cluster-Info.log"};
  Subpackage container{"subpackages/ns__web-0__app.tar.gz", "container", {zonedAt(may1(1), 0), zonedAt(may1(2), 0)},
                       "ns__web-0__app", "", "", "subpackage-logs/ns__web-0__app.log"};
  m.Packages = {resource, container};
  m.ProductInfo = {"NIMBUS QGX", "2022.0.0.1.0", "0.1.0"};

  EXPECT_EQ(manifestJson(m), R"({
   "version": "4.0.0",
   "ts": {
      "start": "2024-05-01T11:04:05.5+02:00",
      "stop": "2024-05-01T09:04:06Z"
   },
   "package_type": "root",
   "root_dir": "diagsnap",
   "filesystem_dir": "filesystem",
   "packages": [
      {
         "path": "subpackages/cluster-Info.tar.gz",
         "sub_package_type": "container",
         "ts": {
            "start": "2024-05-01T09:04:05Z",
            "stop": "0001-01-01T00:00:00Z"
         },
         "name": "cluster-Info",
         "id": "5f3c9e2a7b1d",
         "image": "registry.local/diagsnap/debug-sidecar:1.0",
         "package_log": "subpackage-logs/cluster-Info.log"
      },
      {
         "path": "subpackages/ns__web-0__app.tar.gz",
         "sub_package_type": "container",
         "ts": {
            "start": "2024-05-01T09:04:05.000000001Z",
            "stop": "2024-05-01T09:04:05.000000002Z"
         },
         "name": "ns__web-0__app",
         "package_log": "subpackage-logs/ns__web-0__app.log"
      }
   ],
   "product_info": {
      "product": "NIMBUS QGX",
      "version": "2022.0.0.1.0",
      "build": "0.1.0"
   }
})");
}

TEST(ManifestJson, SubManifestExactText) {
  Manifest m;
  m.Version = "3.0.0";
  m.TS = {zonedAt(may1(), 0), zonedAt(may1(), 0)};
  m.PkgType = "container";
  // Here empty and zero values are written: the second command keeps its empty cwd, and the first
  // its retcode 0.
  m.Commands = {
      {"kubectl get nodes -o yaml", "/work", {zonedAt(may1(10), 0), zonedAt(may1(20), 0)},
       "commands/0d7c9c0fb1d2a2bd5b8e3f0e3b5b6a7c/0/out", 0},
      {"kubectl -n a&b describe pod <p>", "", {zonedAt(may1(), -3600), ZonedTime{}}, "commands/x/1/out", -1},
  };
  m.Logfile = "diagsnap-collect.log";
  m.RootDir = "diagsnap";
  m.FileSystemDir = "filesystem";

  EXPECT_EQ(manifestJson(m), R"({
   "version": "3.0.0",
   "ts": {
      "start": "2024-05-01T09:04:05Z",
      "stop": "2024-05-01T09:04:05Z"
   },
   "package_type": "container",
   "commands": [
      {
         "name": "kubectl get nodes -o yaml",
         "cwd": "/work",
         "ts": {
            "start": "2024-05-01T09:04:05.00000001Z",
            "stop": "2024-05-01T09:04:05.00000002Z"
         },
         "output": "commands/0d7c9c0fb1d2a2bd5b8e3f0e3b5b6a7c/0/out",
         "retcode": 0
      },
      {
         "name": "kubectl -n a\u0026b describe pod \u003cp\u003e",
         "cwd": "",
         "ts": {
            "start": "2024-05-01T08:04:05-01:00",
            "stop": "0001-01-01T00:00:00Z"
         },
         "output": "commands/x/1/out",
         "retcode": -1
      }
   ],
   "log": "diagsnap-collect.log",
   "root_dir": "diagsnap",
   "filesystem_dir": "filesystem",
   "product_info": {}
})");
}

TEST(ManifestJson, LeavesOutEmptyTextsAndLists) {
  // The version, ts, package_type and product_info keys stay even when empty; the lists, the log
  // and the directory names are left out with their keys.
  Manifest m;  // everything empty, every time zero
  EXPECT_EQ(manifestJson(m), R"({
   "version": "",
   "ts": {
      "start": "0001-01-01T00:00:00Z",
      "stop": "0001-01-01T00:00:00Z"
   },
   "package_type": "",
   "product_info": {}
})");
  m.ProductInfo.Build = "7";
  EXPECT_TRUE(manifestJson(m).ends_with("\"product_info\": {\n      \"build\": \"7\"\n   }\n}"));
}

using WriteManifest = TempDir;

TEST_F(WriteManifest, ReplacesTheFileAndStampsStopAtWriteTime) {
  // The doubled slash is part of the text that manifestPath gives, and the error message in the
  // last test repeats it; the system reads it as one.
  const std::string path = dir_ + "//manifest.json";
  EXPECT_EQ(manifestPath(dir_), path);
  { std::ofstream(path) << std::string(4096, 'x'); }  // longer stale content

  Manifest m;
  m.Version = "3.0.0";
  m.TS = {zonedAt(may1(), 0), zonedAt(may1(), 0)};
  // Taken just before the write, so a Stop not earlier than this must have been stamped by
  // addManifest in place of the 2024 value set above.
  const auto before = diagsnap::Now();
  ASSERT_TRUE(m.addManifest(dir_).has_value());

  ASSERT_FALSE(m.TS.Stop.isZero());
  EXPECT_GE(*m.TS.Stop.instant, before);
  // addManifest leaves the new Stop in m, so formatting m again gives the file's text. Stale x's
  // left behind by a write without truncation would break the equality.
  EXPECT_EQ(readFile(path), manifestJson(m));
  EXPECT_NE(readFile(path).find("\"stop\": \"" + formatRfc3339(m.TS.Stop) + "\""), std::string::npos);
  EXPECT_NE(readFile(path).back(), '\n');
}

TEST_F(WriteManifest, CreatesWithModeSevenSevenSevenLessTheMask) {
  // The mask belongs to the whole process, so it is fixed for this one write and restored before
  // the assertions. 0777 without 0022 is 0755.
  const mode_t old = ::umask(0022);
  Manifest m;
  const auto written = m.addManifest(dir_);
  ::umask(old);
  ASSERT_TRUE(written.has_value());
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/manifest.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(WriteManifest, MissingDirectoryEndsTheRunWithStatusTwo) {
  Manifest m;
  // addManifest does not create a missing directory; it hands back an error with the open failure
  // in its text.
  const std::string target = dir_ + "/missing";
  EXPECT_TRUE(diagsnap::wrapper::testing::failedWith(m.addManifest(target),
                                                     "Not able to create Manifest file: " + target +
                                                         "//manifest.json, err: open " + target +
                                                         "//manifest.json: no such file or directory",
                                                     2));
}
