#include "collector/task_pool.h"

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace diagsnap {
namespace {

// A tree of groups three levels deep, as the traversal builds it: every
// continuation runs after all tasks of its group, and a parent's continuation
// after all of its children's continuations, on any number of workers.
void RunTree(TaskPool& pool) {
  std::mutex mutex;
  std::vector<std::string> events;
  const auto note = [&](std::string event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
  };
  {
    const Join top = After(pool, [&] { note("top done"); });
    for (int a = 0; a < 4; ++a) {
      pool.Post([&, a, top] {
        const Join children = After(pool, [&, a, top] { note("a" + std::to_string(a) + " done"); });
        for (int b = 0; b < 5; ++b) pool.Post([&, a, b, children] { note("a" + std::to_string(a) + "b" + std::to_string(b)); });
      });
    }
  }
  pool.Drain();

  ASSERT_EQ(events.size(), 4u * 5 + 4 + 1);
  EXPECT_EQ(events.back(), "top done");
  for (int a = 0; a < 4; ++a) {
    const std::string done = "a" + std::to_string(a) + " done";
    const auto at = std::find(events.begin(), events.end(), done);
    ASSERT_NE(at, events.end());
    for (int b = 0; b < 5; ++b) {
      const auto child = std::find(events.begin(), events.end(), "a" + std::to_string(a) + "b" + std::to_string(b));
      EXPECT_LT(child, at) << *child;
    }
  }
}

TEST(TaskPool, ContinuationsRunAfterTheirGroupsOnAnyNumberOfWorkers) {
  for (size_t workers : {1u, 2u, 8u}) {
    SCOPED_TRACE(workers);
    TaskPool pool(workers);
    EXPECT_EQ(pool.Workers(), workers);
    RunTree(pool);
    RunTree(pool);  // the pool can be drained again
  }
}

// Workers the system refuses are reported once; with none at all, the thread
// that drains the pool does the work, so nothing is lost.
TEST(TaskPool, WorkersThatCannotStartAreReportedAndTheWorkStillRuns) {
  struct Case {
    int allowed;  // threads the starter makes before it fails
    size_t workers;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}}) {
    SCOPED_TRACE(c.allowed);
    int made = 0;
    std::vector<std::string> reports;
    TaskPool pool(
        4, [&](size_t started, size_t wanted, const std::string& reason) {
          reports.push_back(std::to_string(started) + "/" + std::to_string(wanted) + ": " + reason);
        },
        [&](std::function<void()> body) {
          if (made++ >= c.allowed) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
          }
          return std::thread(std::move(body));
        });
    EXPECT_EQ(pool.Workers(), c.workers);
    EXPECT_EQ(reports, (std::vector<std::string>{std::to_string(c.allowed) + "/4: resource temporarily unavailable"}));
    RunTree(pool);
  }
}

}  // namespace
}  // namespace diagsnap
