#pragma once
// The traversal's tasks run on a fixed set of worker threads. A task never
// waits for the tasks it starts: what must come after them is a continuation
// that runs once the last of them has ended (see After), so a task that waits
// holds neither a thread nor a process slot, and a pool of any size cannot
// deadlock. A worker that cannot be started is reported and the pool goes on
// with the workers it has; with none at all, the thread that drains the pool
// runs the tasks itself. No task is ever dropped.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace diagsnap {

class TaskPool {
 public:
  // Starts a thread for a worker's loop; throws std::system_error when the system refuses.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;
  // Told once when fewer workers than wanted could be started, with the system's reason.
  using StartFailure = std::function<void(size_t started, size_t wanted, const std::string& reason)>;

  explicit TaskPool(size_t workers, StartFailure onStartFailure = {}, ThreadStarter starter = {});
  // Runs whatever is still queued, then ends the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void Post(std::function<void()> task);
  // Returns once no task is queued or running.
  void Drain();
  size_t Workers() const { return threads_.size(); }

 private:
  void Work();
  // Takes the next task under the lock; false when told to stop and none is left.
  bool Next(std::unique_lock<std::mutex>& lock, std::function<void()>& task);
  void Finished();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The end of a group of tasks: every task of the group holds a copy, and when
// the last copy is let go, the continuation is posted. A continuation may hold
// its own parent's Join, so a parent counts as running until its last
// continuation has run. Every copy must be let go before the pool ends.
using Join = std::shared_ptr<void>;
Join After(TaskPool& pool, std::function<void()> then);

}  // namespace diagsnap
