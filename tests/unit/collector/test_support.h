#pragma once
// Small fixtures shared by the collector's unit tests: a temporary directory, a
// scoped PATH, fake programs, and log text with the time stamps taken off.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "collector/operator.h"

namespace diagsnap::testing_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "diagsnap-unit-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Puts a directory first on PATH for the lifetime of the object.
class ScopedPathPrefix {
 public:
  explicit ScopedPathPrefix(const std::string& dir) {
    const char* old = getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  }
  ~ScopedPathPrefix() {
    if (had_) {
      setenv("PATH", old_.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline void WriteExecutable(const std::filesystem::path& path, const std::string& script) {
  WriteFile(path, script);
  chmod(path.c_str(), 0755);
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Log text with every leading "<stamp>\t" removed, so entries compare as
// "LEVEL:\tmessage".
inline std::string WithoutStamps(const std::string& text) {
  static const std::regex stamp(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d+\t)");
  return std::regex_replace(text, stamp, "$1");
}

// Settings whose destination is dir, all else as given.
inline Settings InDirectory(const std::string& dir, Settings settings = Settings{}) {
  settings.DstDir = dir;
  return settings;
}

// A record whose work directory exists, so entries can go to the log file.
inline void PrepareWorkDir(const ContainerMonitorOperator& op) {
  std::filesystem::create_directories(op.Tree.Root());
}

inline std::string LogFileOf(const ContainerMonitorOperator& op) { return ReadFile(op.Tree.RunLog()); }

// A runner that starts nothing: each call gets the record the test's answer
// function makes for its line, and the lines are kept in call order. Like the
// shell, it writes the answer's output into the file the line redirects to.
class FakeRunner : public CommandRunner {
 public:
  using Answer = std::function<CommandRecord(const std::string& line, const RunOptions& options)>;
  explicit FakeRunner(Answer answer) : answer_(std::move(answer)) {}
  CommandRecord Run(const ShellLine& line, const RunOptions& options) override {
    const std::string text = line.Text();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(text);
      options_.push_back(options);
    }
    CommandRecord record = answer_(text, options);
    record.line = text;
    record.task = options.task;
    if (const auto& path = line.Redirect()) {
      std::ofstream(*path, std::ios::binary | std::ios::trunc) << record.output;
      record.output.clear();
    }
    return record;
  }
  void Cancel() override {}
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<RunOptions> Options() {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
  }

 private:
  Answer answer_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<RunOptions> options_;
};

// A record answering with the given result and output.
inline CommandRecord Answered(CommandResultKind result, std::string output = {}) {
  CommandRecord record;
  record.result = result;
  record.output = std::move(output);
  if (result == CommandResultKind::Ok) record.exit_status = 0;
  return record;
}

}  // namespace diagsnap::testing_support
