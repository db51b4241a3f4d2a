#pragma once
// Where the collector's entries go: one line "<UTC stamp>\t<level>:\t<message>"
// on the console (DEBUG only in debug mode) and, when the caller asks, appended
// to the run log in the work directory. The console is a descriptor so that a
// test can give its own.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/throttle.h"

namespace diagsnap {

class RunLog {
 public:
  RunLog(int console, std::string file, bool debugOnConsole) :
      console_(console), file_(std::move(file)), debugOnConsole_(debugOnConsole) {}

  // Runs just before a run log that cannot be written ends the process.
  void OnFatal(std::function<void()> hook) { onFatal_ = std::move(hook); }

  // One entry, written whole: the console first, then the file when toFile. The
  // file is opened afresh for every entry and made 0600 by the first. A file
  // that cannot be written ends the process with status 2: the run is worthless
  // without its log.
  void Write(std::string_view level, std::string_view message, bool toFile) const;

  const std::string& File() const { return file_; }
  // When a line last reached the console (the log's making, before any): how
  // long the console has been quiet.
  Instant LastConsoleLine() const { return Instant(Instant::duration(lastConsoleLine_.load())); }

 private:
  [[noreturn]] void FileFailed(const char* operation, int err) const;

  int console_;
  std::string file_;
  bool debugOnConsole_;
  std::function<void()> onFatal_;
  mutable std::atomic<Instant::rep> lastConsoleLine_{SteadyNow().time_since_epoch().count()};
};

// "2024/05/01 09:04:05:5": UTC, nanoseconds without leading zeros.
std::string LogStamp(const CivilTime& t);

}  // namespace diagsnap
