#pragma once
// A counting limit on client processes running at once. It is taken only around
// the child process itself, never while a task waits for other tasks, so the
// nested waits of the traversal cannot deadlock on it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace diagsnap {

class CommandSlots {
 public:
  explicit CommandSlots(int64_t limit = 1) : limit_(limit < 1 ? 1 : limit) {}

  void Acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return in_use_ < limit_; });
    ++in_use_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    --in_use_;
    freed_.notify_one();
  }

  // Holds one slot for its lifetime.
  class Hold {
   public:
    explicit Hold(CommandSlots& slots) : slots_(slots) { slots_.Acquire(); }
    ~Hold() { slots_.Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    CommandSlots& slots_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  const int64_t limit_;
  int64_t in_use_ = 0;
};

}  // namespace diagsnap
