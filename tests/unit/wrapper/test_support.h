#pragma once
// Small fixtures shared by the wrapper's unit tests: a scratch directory,
// file helpers and a working-directory switch.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wrapper/failure.h"

namespace diagsnap::wrapper::testing {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "wrapper-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void makeDir(const std::string& path) { fs::create_directories(path); }

inline mode_t permissions(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Every path below root, relative to it, sorted: a snapshot of a tree.
inline std::vector<std::string> treeOf(const std::string& root) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    paths.push_back(it->path().lexically_relative(root).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Runs the test body with another working directory, restoring the old one.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) : old_(fs::current_path()) { fs::current_path(path); }
  ~WorkingDirectory() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path old_;
};

// Lines of a captured standard-error text without their date/time prefix
// ("2024/05/01 09:04:05 ").
inline std::vector<std::string> logMessages(const std::string& captured) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < captured.size()) {
    size_t end = captured.find('\n', start);
    if (end == std::string::npos) end = captured.size();
    std::string line = captured.substr(start, end - start);
    if (line.size() >= 20 && line[4] == '/' && line[7] == '/' && line[13] == ':' && line[16] == ':') {
      line = line.substr(20);
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The line and exit status a failed step ends the run with.
template <typename T>
::testing::AssertionResult failedWith(const Outcome<T>& outcome, const std::string& line, int status = 1) {
  if (outcome) return ::testing::AssertionFailure() << "succeeded, expected \"" << line << "\"";
  if (outcome.error().line != line || outcome.error().status != status) {
    return ::testing::AssertionFailure() << "failed with \"" << outcome.error().line << "\" status "
                                         << outcome.error().status << ", expected \"" << line << "\" status "
                                         << status;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace diagsnap::wrapper::testing
