/*
 * Tests the two halves of parallel compression: rewriting a tar command so that pigz does the
 * compressing, and deciding from a PATH value whether pigz can be run. The rewrite takes the
 * decision as a flag, so it is tested without any program installed.
 */
#include "common/gzip_tar.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using diagsnap::ParallelGzipOnPath;
using diagsnap::TarGzipWords;
using ::testing::ElementsAreArray;

namespace {

constexpr const char* kPigz = "--use-compress-program=pigz";

// In -zcvf the z goes and -cvf stays, with f still last because the next word is its file name. A
// lone -z leaves no empty dash behind; the compressor option takes its place.
TEST(TarGzipWords, OnlyTheZLeavesItsClusterAndTheCompressorGoesBeforeIt) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> parallel;
  } cases[] = {
      // The collector's line: the destination and directory are one shell word.
      {{"tar", "-zcvf", "/out/a.tar.gz -C /out/work ."}, {"tar", kPigz, "-cvf", "/out/a.tar.gz -C /out/work ."}},
      // The wrapper's argv.
      {{"tar", "-cvzf", "/d/x.tar.gz", "diagsnap"}, {"tar", kPigz, "-cvf", "/d/x.tar.gz", "diagsnap"}},
      {{"tar", "-c", "-z", "-f", "o", "d"}, {"tar", "-c", kPigz, "-f", "o", "d"}},
      // A z in a file name or a long option is not tar's -z.
      {{"tar", "-cf", "z.tar", "--gzip", "zdir"}, {"tar", "-cf", "z.tar", "--gzip", "zdir"}},
  };
  for (const auto& c : cases) {
    // With the flag off the words come back unchanged, and tar compresses by itself.
    EXPECT_THAT(TarGzipWords(c.words, false), ElementsAreArray(c.words));
    EXPECT_THAT(TarGzipWords(c.words, true), ElementsAreArray(c.parallel));
  }
}

class ParallelGzipOnPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs a writable string of our own.
    std::string pattern = (std::filesystem::temp_directory_path() / "gzip-tar-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    root = pattern;
    for (const char* dir : {"plain", "directory/pigz", "executable"}) {
      // Here pigz is itself a directory. Directories usually carry execute permission, so a
      // permission check alone would accept it.
      std::filesystem::create_directories(root + "/" + dir);
    }
    Program("plain/pigz", 0644);
    Program("executable/pigz", 0755);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  void Program(const std::string& relative, mode_t mode) {
    std::ofstream(root + "/" + relative) << "#!/bin/sh\n";
    ::chmod((root + "/" + relative).c_str(), mode);
  }
  std::string root;
};

TEST_F(ParallelGzipOnPathTest, NeedsAnExecutableFileInAListedDirectory) {
  const std::string plain = root + "/plain", directory = root + "/directory", executable = root + "/executable";
  EXPECT_FALSE(ParallelGzipOnPath(""));
  EXPECT_FALSE(ParallelGzipOnPath(directory + ":" + root));
  EXPECT_FALSE(ParallelGzipOnPath(plain));
  EXPECT_TRUE(ParallelGzipOnPath(executable));
  // The search goes on past a directory named pigz and an empty element before it finds the
  // program.
  EXPECT_TRUE(ParallelGzipOnPath(directory + "::" + executable + ":"));
  // An empty element would be the working directory: never searched.
  const auto cwd = std::filesystem::current_path();
  // From here an empty element taken as the working directory would find a real pigz and turn the
  // result true.
  std::filesystem::current_path(executable);
  EXPECT_FALSE(ParallelGzipOnPath(":" + directory + "::"));
  // Go back before TearDown deletes the directory the process would otherwise still be in.
  std::filesystem::current_path(cwd);
}

}  // namespace
