#pragma once
// Runs the collector's traversal against the in-process fake cluster
// (fake_cluster.h) and gathers what a test looks at: the tree in the work
// directory, the console entries, and every client call the fake saw.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collector/operator.h"
#include "tests/unit/collector/fake_cluster.h"

namespace diagsnap::testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every path below root, relative to it, directories ending in "/".
inline std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) relative += "/";
    paths.insert(relative);
  }
  return paths;
}

inline bool Contains(const Argv& argv, const std::string& word) {
  return std::find(argv.begin(), argv.end(), word) != argv.end();
}

// What one traversal left behind.
struct TraversalResult {
  fs::path workDir;
  std::shared_ptr<FakeCluster> cluster;
  std::string console;  // the entries written to the console
  std::vector<Argv> calls;
  double seconds = 0;

  std::string File(const std::string& relative) const { return ReadFile(workDir / relative); }
  bool Exists(const std::string& relative) const { return fs::exists(workDir / relative); }

  // Position of the entry "<level>:\t<message>" on the console, or npos.
  size_t Entry(const std::string& level, const std::string& message) const {
    return console.find("\t" + level + ":\t" + message + "\n");
  }
  bool HasEntry(const std::string& level, const std::string& message) const {
    return Entry(level, message) != std::string::npos;
  }

  // Index of the first call that holds every given word, or -1.
  int FirstCall(const Argv& words, int from = 0) const {
    for (int i = from; i < static_cast<int>(calls.size()); ++i) {
      if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return Contains(calls[i], w); }))
        return i;
    }
    return -1;
  }
  int LastCall(const Argv& words) const {
    for (int i = static_cast<int>(calls.size()) - 1; i >= 0; --i) {
      if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return Contains(calls[i], w); }))
        return i;
    }
    return -1;
  }
  int CountCalls(const Argv& words) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Argv& call) {
      return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return Contains(call, w); });
    }));
  }

  // The archive the fake tool last made in a container, and whether the
  // container still holds its copy in /tmp.
  std::string MadeArchive(const std::string& ns, const std::string& pod, const std::string& container) const {
    return cluster->MadeArchive(ns, pod, container);
  }
  bool ArchiveLeftInContainer(const std::string& ns, const std::string& pod, const std::string& container) const {
    return cluster->ArchiveLeftInContainer(ns, pod, container);
  }
  // Client calls the fake did not recognise.
  std::string Unexpected() const {
    std::string text;
    for (const Argv& call : cluster->Unexpected()) text += ::testing::PrintToString(call) + "\n";
    return text;
  }
  int MostConcurrent() const { return cluster->MostConcurrent(); }
};

class FakeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "traversal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    console_ = ::open((root_ / "console.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }

  void TearDown() override {
    ::close(console_);
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(root_, ignored);
  }

  // The fixture that records made from now on answer from.
  void UseFixture(const std::string& fixture) { fixture_ = fixture; }

  // A run record as the run sequence leaves it before the traversal: client
  // chosen, work directory made under the test's own directory, console to the
  // test's file, client calls answered by a fake cluster of the current fixture.
  std::unique_ptr<ContainerMonitorOperator> Operator(const std::string& namespaces, Settings settings = Settings{}) {
    settings.ClientOption = "kubectl";
    settings.DstDir = (root_ / "out").string();
    settings.Namespaces = namespaces;
    settings.DebugLog = true;
    runner_ = std::make_shared<FakeClusterRunner>(std::make_shared<FakeCluster>(fixture_));
    auto op = std::make_unique<ContainerMonitorOperator>(settings, Runners{runner_, nullptr}, console_);
    fs::create_directories(op->Tree.Root());
    return op;
  }

  // Runs the whole traversal on the fixture and collects what it left.
  TraversalResult RunCluster(ContainerMonitorOperator& op, const std::string& fixture) {
    runner_->Use(std::make_shared<FakeCluster>(fixture));
    return Capture(op, [&] { op.HandleCluster(); });
  }

  // Runs body, then every task it posted, and collects what they left.
  TraversalResult Capture(ContainerMonitorOperator& op, const std::function<void()>& body) {
    const size_t consoleBefore = fs::file_size(root_ / "console.txt");
    // The shell runs in the test's own directory, so a stray file made by a
    // broken command line lands where the test can see it.
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);
    const auto start = std::chrono::steady_clock::now();
    body();
    op.WaitForTasks();
    const auto end = std::chrono::steady_clock::now();
    fs::current_path(cwd);

    TraversalResult result;
    result.workDir = op.Tree.Root();
    result.cluster = runner_->Cluster();
    result.console = ReadFile(root_ / "console.txt").substr(consoleBefore);
    result.calls = result.cluster->Calls();
    result.seconds = std::chrono::duration<double>(end - start).count();
    return result;
  }

  fs::path root_;
  int console_ = -1;
  std::string fixture_ = "{}";
  std::shared_ptr<FakeClusterRunner> runner_;
};

}  // namespace diagsnap::testing
