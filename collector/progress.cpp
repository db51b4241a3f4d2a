#include "collector/progress.h"

#include <fmt/format.h>

namespace diagsnap {
namespace {

Fraction& Of(ProgressCounts& counts, ProgressUnit unit) {
  switch (unit) {
    case ProgressUnit::Namespace: return counts.namespaces;
    case ProgressUnit::Pod: return counts.pods;
    case ProgressUnit::Container: break;
  }
  return counts.containers;
}

}  // namespace

std::string ElapsedText(std::chrono::nanoseconds elapsed) {
  const int64_t total = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  const int64_t hours = total / 3600;
  const int64_t minutes = total / 60 % 60;
  const int64_t seconds = total % 60;
  if (hours > 0) return fmt::format("{}h{}m{}s", hours, minutes, seconds);
  if (minutes > 0) return fmt::format("{}m{}s", minutes, seconds);
  return fmt::format("{}s", seconds);
}

std::string ProgressLine(const ProgressCounts& counts, std::chrono::nanoseconds elapsed) {
  return fmt::format("Progress: {}/{} pods, {}/{} containers, {}/{} namespaces; {}", counts.pods.done,
                     counts.pods.total, counts.containers.done, counts.containers.total, counts.namespaces.done,
                     counts.namespaces.total, ElapsedText(elapsed));
}

RunProgress::RunProgress(InstantClock clock, Say say, std::chrono::nanoseconds interval)
    : clock_(std::move(clock)), say_(std::move(say)), start_(clock_()), throttle_(interval) {}

void RunProgress::Known(ProgressUnit unit, int64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  Of(counts_, unit).total += count;
}

void RunProgress::Done(ProgressUnit unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_ || finished_) return;
  ++Of(counts_, unit).done;
  // A container alone moves no line: its pod's line follows.
  if (unit == ProgressUnit::Container) return;
  pending_ = true;
  Report(false);
}

void RunProgress::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_ && !finished_) Report(false);
}

void RunProgress::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
}

void RunProgress::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  Report(true);
  finished_ = true;
}

ProgressCounts RunProgress::Counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

std::chrono::nanoseconds RunProgress::Elapsed() const { return clock_() - start_; }

void RunProgress::Report(bool force) {
  const Instant now = clock_();
  if (!throttle_.Take(now) && !force) return;
  pending_ = false;
  // Written under the lock, so the lines' counts never go back.
  say_(ProgressLine(counts_, now - start_));
}

}  // namespace diagsnap
