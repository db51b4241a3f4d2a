/*
 * Lists the regular files below a root, then redacts them on several threads and gathers the
 * outcome in one report. The list is finished before the first thread starts and does not change
 * afterwards, so the workers read it without a lock. They share an atomic index that deals out the
 * files and a mutex that guards the report.
 */
#include "common/redact_tree.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "common/redact_file.h"

namespace diagsnap::redact {

namespace {

namespace fs = std::filesystem;

struct TreeFiles {
  std::vector<std::string> files;  // relative paths to redact
  std::vector<FileFailure> unreadable;
};

TreeFiles ListFiles(const std::string& root, const SkipFile& skip, std::vector<std::string>& skipped) {
  TreeFiles listed;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  if (error) {
    listed.unreadable.push_back({".", fmt::format("listing the directory: {}", error.message()), false});
    return listed;
  }
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) {
      listed.unreadable.push_back({".", fmt::format("listing the directory: {}", error.message()), false});
      break;
    }
    std::error_code statusError;
    if (it->symlink_status(statusError).type() != fs::file_type::regular || statusError) continue;
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (skip && skip(relative)) {
      skipped.push_back(relative);
    } else {
      listed.files.push_back(relative);
    }
  }
  return listed;
}

}  // namespace

RedactionReport RedactTree(const Redactor& redactor, const std::string& root, const SkipFile& skip, unsigned threads) {
  RedactionReport report;
  report.rules = redactor.RuleNames();
  TreeFiles listed = ListFiles(root, skip, report.skipped);
  report.failed = std::move(listed.unreadable);

  std::mutex mutex;
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic increment gives each index to exactly one thread; a thread stops once its index
    // is past the end.
    for (size_t i = next++; i < listed.files.size(); i = next++) {
      const std::string& relative = listed.files[i];
      const std::string path = root + "/" + relative;
      // Runs before the lock is taken, so that threads wait for each other only while recording
      // results. Entries therefore appear in the order files finish.
      auto redacted = RedactFile(redactor, path);
      std::lock_guard lock(mutex);
      if (redacted) {
        report.files.push_back({relative, std::move(redacted->counts)});
        continue;
      }
      // Better no file than one with its secrets in it.
      const bool removed = ::unlink(path.c_str()) == 0 || errno == ENOENT;
      std::string reason = redacted.error();
      if (!removed) reason += fmt::format("; removing it: {}", SystemErrorText(errno));
      report.failed.push_back({relative, std::move(reason), removed});
    }
  };

  std::vector<std::thread> helpers;
  // The calling thread works too, so 4 threads and 10 files start three helpers; 0 threads counts
  // as 1.
  const size_t wanted = std::min<size_t>(std::max(threads, 1U), listed.files.size());
  for (size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads started so far, and this one, do the rest
    }
  }
  work();
  // The lambda holds references to locals of this function, so every helper must end before the
  // return.
  for (auto& helper : helpers) helper.join();
  return report;
}

}  // namespace diagsnap::redact
