#pragma once
// Counts a starter's outstanding tasks: Add before starting each, Done when a
// task's body returns (on every way out), Wait until none is left.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace diagsnap {

class WaitGroup {
 public:
  void Add(size_t n = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ += n;
  }
  void Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ > 0 && --count_ == 0) zero_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  size_t count_ = 0;
};

}  // namespace diagsnap
