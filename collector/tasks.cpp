#include "collector/tasks.h"

#include <memory>
#include <system_error>
#include <utility>

namespace diagsnap {
namespace {

std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

// Takes the body off the count however it ends.
class DoneOnExit {
 public:
  explicit DoneOnExit(WaitGroup& group) : group_(group) {}
  ~DoneOnExit() { group_.Done(); }
  DoneOnExit(const DoneOnExit&) = delete;
  DoneOnExit& operator=(const DoneOnExit&) = delete;

 private:
  WaitGroup& group_;
};

}  // namespace

TaskGroup::TaskGroup() : starter_(StartThread) {}

TaskGroup::TaskGroup(ThreadStarter starter) : starter_(std::move(starter)) {}

TaskGroup::~TaskGroup() { Wait(); }

void TaskGroup::Start(std::function<void()> body) {
  // Shared so that the body is still at hand when the thread could not be made.
  auto shared = std::make_shared<std::function<void()>>(std::move(body));
  auto counted = [this, shared] {
    DoneOnExit done(outstanding_);
    (*shared)();
  };
  outstanding_.Add();
  try {
    threads_.push_back(starter_(counted));
  } catch (const std::system_error&) {
    counted();
  }
}

void TaskGroup::Wait() {
  outstanding_.Wait();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace diagsnap
