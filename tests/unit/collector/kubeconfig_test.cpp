/*
 * Checks the steps by which a kubeconfig snapshot is taken: building the client command that
 * prints it, reading the context and server out of the printed text, and keeping that text in a
 * private temporary file. No client is run; fixed text stands for its output. The checks of the
 * version text and of a user-supplied path stand apart from that sequence. The temporary file
 * tests change TMPDIR, and one also the umask, which belong to the whole process, so each must put
 * them back and they must not share a process with tests running in parallel.
 */
#include "collector/kubeconfig.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace diagsnap {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// What `config view --minify --flatten --raw --context ctx-b` prints for a file with two contexts.
constexpr const char* kMinified = R"(apiVersion: v1
clusters:
- cluster:
    server: http://127.0.0.1:2222
  name: b
contexts:
- context:
    cluster: b
    namespace: x
    user: u
  name: ctx-b
current-context: ctx-b
kind: Config
preferences: {}
users:
- name: u
  user:
    token: abc
)";

TEST(SnapshotLine, ContextIsOneQuotedWord) {
  // An empty context drops the option entirely instead of passing an empty word.
  EXPECT_EQ(SnapshotLine("kubectl", "").Text(), "kubectl config view --minify --flatten --raw");
  EXPECT_EQ(SnapshotLine("oc", "prod-1").Text(), "oc config view --minify --flatten --raw --context prod-1");
  EXPECT_EQ(SnapshotLine("/usr/local/bin/kubectl", "a b;rm -rf x").Text(),
            "/usr/local/bin/kubectl config view --minify --flatten --raw --context 'a b;rm -rf x'");
}

TEST(ReadSnapshotFacts, ContextAndServerOrWhatIsMissing) {
  const auto facts = ReadSnapshotFacts(kMinified);
  ASSERT_TRUE(facts.has_value()) << facts.error();
  EXPECT_EQ(facts->context, "ctx-b");
  EXPECT_EQ(facts->server, "http://127.0.0.1:2222");

  struct Case {
    std::string text;
    std::string error;
  };
  // The lookup goes from the current context to its entry, to the cluster it names, to that
  // cluster's server. Each row breaks one link later than the row before, so the messages also fix
  // the order of the checks.
  const Case cases[] = {
      {"", "the configuration is empty"},
      {"apiVersion: v1\nkind: Config\n", "the configuration names no current context"},
      {"current-context: a\ncontexts: []\n", "the configuration has no context a"},
      {"current-context: a\ncontexts:\n- name: a\n  context: {cluster: c}\n", "the context a names no known cluster"},
      {"current-context: a\ncontexts:\n- name: a\n  context: {cluster: c}\nclusters:\n- name: c\n  cluster: {}\n",
       "the cluster of context a has no server"},
  };
  for (const auto& c : cases) {
    const auto refused = ReadSnapshotFacts(c.text);
    ASSERT_FALSE(refused.has_value()) << c.text;
    EXPECT_EQ(refused.error(), c.error);
  }
  const auto broken = ReadSnapshotFacts("current-context: [unclosed\n");
  ASSERT_FALSE(broken.has_value());
  // Only the start of the message is compared; the detail after it is not fixed by this test.
  EXPECT_TRUE(broken.error().starts_with("the configuration cannot be read: ")) << broken.error();
}

TEST(ClientVersionOf, TakesTheClientLine) {
  EXPECT_EQ(ClientVersionOf("Client Version: v1.32.4\nKustomize Version: v5.5.0\nServer Version: v1.31.0\n"),
            "v1.32.4");
  EXPECT_EQ(ClientVersionOf("Client Version: v1.29.0-fake\n"), "v1.29.0-fake");
  // A server version must not be taken in place of a missing client line; the result is empty
  // instead.
  EXPECT_EQ(ClientVersionOf("Server Version: v1.31.0\n"), "");
  EXPECT_EQ(ClientVersionOf(""), "");
}

TEST(CheckKubeconfigOption, ReadableRegularFileOnly) {
  TempDir dir;
  const auto file = dir.path() / "config";
  WriteFile(file, kMinified);
  EXPECT_TRUE(CheckKubeconfigOption(file.string()).has_value());

  const auto missing = CheckKubeconfigOption((dir.path() / "missing").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "no such file or directory");
  const auto directory = CheckKubeconfigOption(dir.str());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), "not a regular file");
  // Both halves name a readable file, so the refusal comes from the colon alone.
  const auto list = CheckKubeconfigOption(file.string() + ":" + file.string());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "a path with ':' would be read as a list of files");
}

// Restores TMPDIR when the test ends.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& value) {
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // the change.
    if (const char* old = getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when TMPDIR was not set at all, which is different from set to an empty text: the first
  // is restored by unsetting it.
  std::optional<std::string> old_;
};

TEST(SnapshotFile, PrivateFileInTmpdirRemovedAtTheEnd) {
  TempDir dir;
  ScopedTmpdir tmpdir(dir.str());
  const mode_t oldMask = umask(0);  // a permissive umask must not open the file to others
  std::string path;
  {
    auto file = SnapshotFile::Create(kMinified);
    // Restored straight after the file is made, before an assertion can leave the test and pass
    // the open mask on to later tests.
    umask(oldMask);
    ASSERT_TRUE(file.has_value()) << file.error();
    path = file->path();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path());
    EXPECT_EQ(ReadFile(path), kMinified);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask strips the file type and keeps the permission and special bits, so exactly 0600 is
    // required.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Ownership of the path moves with the object. The source must end up empty, or two objects
    // would both remove the same path.
    SnapshotFile moved = std::move(*file);
    EXPECT_TRUE(file->empty());
    EXPECT_EQ(moved.path(), path);
    moved.Remove();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(moved.empty());
  }
  {
    // No call to Remove here: leaving the block must delete the file through the destructor.
    auto file = SnapshotFile::Create("x");
    ASSERT_TRUE(file.has_value());
    path = file->path();
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SnapshotFile, TmpdirThatCannotBeCarriedFallsBackToTmp) {
  // A relative directory would change meaning with the working directory, and a colon would make
  // the path read as a list of files.
  for (const char* value : {"relative/dir", "/tmp/a:b"}) {
    ScopedTmpdir tmpdir(value);
    auto file = SnapshotFile::Create("x");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(std::filesystem::path(file->path()).parent_path(), "/tmp") << value;
  }
}

}  // namespace
}  // namespace diagsnap
