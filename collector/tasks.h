#pragma once
// Runs a level of the traversal side by side: every body gets a thread of its
// own, all started at once, and the starter waits for all of them. A thread the
// system refuses to create does not end the run: that body runs on the starter's
// thread instead, so the work is only slower, never lost.

#include <functional>
#include <thread>
#include <vector>

#include "collector/wait_group.h"

namespace diagsnap {

class TaskGroup {
 public:
  // Starts a thread for a body; throws std::system_error when the system refuses.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  TaskGroup();
  // For tests that need to see what happens when threads cannot be made.
  explicit TaskGroup(ThreadStarter starter);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Counts the body as outstanding, then runs it on a new thread (or inline).
  void Start(std::function<void()> body);
  // Returns once every body started so far has returned and its thread is joined.
  void Wait();

 private:
  ThreadStarter starter_;
  WaitGroup outstanding_;
  std::vector<std::thread> threads_;
};

}  // namespace diagsnap
