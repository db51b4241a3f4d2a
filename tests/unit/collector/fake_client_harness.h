#pragma once
// Runs the collector's traversal against tests/fakes/fake_kubectl.py, installed as
// "kubectl" at the front of PATH, and gathers what a test looks at: the tree in
// the work directory, the console entries, and every client call the fake saw.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

namespace diagsnap::testing {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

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

// One line of the fake's call log: a JSON list of strings.
inline Argv ParseJsonStrings(const std::string& line) {
  Argv words;
  size_t i = line.find('[');
  while (i != std::string::npos && i < line.size()) {
    i = line.find_first_of("\"]", i + 1);
    if (i == std::string::npos || line[i] == ']') break;
    std::string word;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] != '\\') {
        word += line[i];
        continue;
      }
      const char escaped = line[++i];
      switch (escaped) {
        case 'n': word += '\n'; break;
        case 't': word += '\t'; break;
        case 'r': word += '\r'; break;
        case 'b': word += '\b'; break;
        case 'f': word += '\f'; break;
        case 'u': word += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16)); i += 4; break;
        default: word += escaped; break;
      }
    }
    words.push_back(word);
  }
  return words;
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

inline std::string Hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// What one traversal left behind.
struct TraversalResult {
  fs::path workDir;
  fs::path state;
  std::string console;  // the entries written to standard output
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
    return ReadFile(ContainerState(ns, pod, container) / "made.tar.gz");
  }
  bool ArchiveLeftInContainer(const std::string& ns, const std::string& pod, const std::string& container) const {
    return fs::exists(ContainerState(ns, pod, container) / "tmp" / "diagsnap.tar.gz");
  }
  fs::path ContainerState(const std::string& ns, const std::string& pod, const std::string& container) const {
    return state / "containers" / Hex(ns) / Hex(pod) / Hex(container);
  }
  // Client calls the fake did not recognise, one JSON list a line.
  std::string Unexpected() const {
    return fs::exists(state / "unexpected.jsonl") ? ReadFile(state / "unexpected.jsonl") : "";
  }
  // The most client processes that ever ran at once.
  int MostConcurrent() const {
    std::istringstream counts(ReadFile(state / "concurrency"));
    int running = 0, most = 0;
    counts >> running >> most;
    return most;
  }
};

class FakeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "traversal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    const char* source = std::getenv("DIAGSNAP_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "DIAGSNAP_SOURCE_DIR names the repository";
    fs::create_symlink(fs::path(source) / "tests/fakes/fake_kubectl.py", root_ / "bin/kubectl");

    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "/usr/bin:/bin";
    ::setenv("PATH", ((root_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    ::setenv("FAKE_KUBECTL_FIXTURE", (root_ / "fixture.json").c_str(), 1);
    ::setenv("FAKE_KUBECTL_LOG", (root_ / "calls.jsonl").c_str(), 1);
    ::setenv("FAKE_KUBECTL_STATE", (root_ / "state").c_str(), 1);
    ::unsetenv("FAKE_KUBECTL_SLEEP");
  }

  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ::unsetenv("FAKE_KUBECTL_FIXTURE");
    ::unsetenv("FAKE_KUBECTL_LOG");
    ::unsetenv("FAKE_KUBECTL_STATE");
    ::unsetenv("FAKE_KUBECTL_SLEEP");
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(root_, ignored);
  }

  // A run record as the run sequence leaves it before the traversal: client
  // chosen, work directory made under the test's own directory.
  std::unique_ptr<ContainerMonitorOperator> Operator(const std::string& namespaces,
                                                     const Settings& settings = Settings{}) {
    auto op = std::make_unique<ContainerMonitorOperator>(settings);
    op->K8sClient = "kubectl";
    op->DstDir = (root_ / "out").string();
    op->Namespaces = namespaces;
    op->DebugLog = true;
    fs::create_directories(op->WorkDir());
    return op;
  }

  // Writes the fixture, runs the whole traversal and collects what it left.
  TraversalResult RunCluster(ContainerMonitorOperator& op, const std::string& fixture) {
    WriteFile(root_ / "fixture.json", fixture);
    return Capture(op, [&] { op.HandleCluster(); });
  }

  TraversalResult Capture(ContainerMonitorOperator& op, const std::function<void()>& body) {
    const fs::path consolePath = root_ / "console.txt";
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int console = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(console, 1);
    ::close(console);
    // The shell runs in the test's own directory, so a stray file made by a
    // broken command line lands where the test can see it.
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);
    const auto start = std::chrono::steady_clock::now();
    body();
    const auto end = std::chrono::steady_clock::now();
    fs::current_path(cwd);
    ::dup2(saved, 1);
    ::close(saved);

    TraversalResult result;
    result.workDir = op.WorkDir();
    result.state = root_ / "state";
    result.console = ReadFile(consolePath);
    result.seconds = std::chrono::duration<double>(end - start).count();
    std::istringstream calls(fs::exists(root_ / "calls.jsonl") ? ReadFile(root_ / "calls.jsonl") : "");
    for (std::string line; std::getline(calls, line);) result.calls.push_back(ParseJsonStrings(line));
    return result;
  }

  fs::path root_;
  std::string oldPath_;
};

}  // namespace diagsnap::testing
