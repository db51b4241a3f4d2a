#include "collector/task_pool.h"

#include <system_error>
#include <utility>

#include "common/errors.h"

namespace diagsnap {
namespace {

std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

// Posts the continuation when the last holder lets go of it.
class Completion {
 public:
  Completion(TaskPool& pool, std::function<void()> then) : pool_(pool), then_(std::move(then)) {}
  ~Completion() { pool_.Post(std::move(then_)); }
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

 private:
  TaskPool& pool_;
  std::function<void()> then_;
};

}  // namespace

TaskPool::TaskPool(size_t workers, StartFailure onStartFailure, ThreadStarter starter) {
  if (!starter) starter = StartThread;
  for (size_t i = 0; i < workers; ++i) {
    try {
      threads_.push_back(starter([this] { Work(); }));
    } catch (const std::system_error& error) {
      if (onStartFailure) onStartFailure(threads_.size(), workers, SystemErrorText(error.code().value()));
      break;
    }
  }
}

TaskPool::~TaskPool() {
  Drain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void TaskPool::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  work_.notify_one();
}

bool TaskPool::Next(std::unique_lock<std::mutex>& lock, std::function<void()>& task) {
  work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
  if (queue_.empty()) return false;
  task = std::move(queue_.front());
  queue_.pop_front();
  ++running_;
  return true;
}

void TaskPool::Finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--running_ == 0 && queue_.empty()) idle_.notify_all();
}

void TaskPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!Next(lock, task)) return;
    }
    task();
    // Let go of the task (and the Joins it holds, which may post continuations)
    // before it stops counting as running, so the pool never looks idle in between.
    task = nullptr;
    Finished();
  }
}

void TaskPool::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (threads_.empty()) {
    // No worker could be started: the draining thread does the work.
    while (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      --running_;
    }
    return;
  }
  idle_.wait(lock, [this] { return running_ == 0 && queue_.empty(); });
}

Join After(TaskPool& pool, std::function<void()> then) {
  return std::make_shared<Completion>(pool, std::move(then));
}

}  // namespace diagsnap
