/*
 * Bodies are started through a group and counted or recorded after its wait, first on real threads
 * and then with a starter that fails on every second call.
 */
#include "collector/tasks.h"

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace diagsnap {
namespace {

TEST(TaskGroupTest, RunsEveryBodyBeforeWaitReturns) {
  std::atomic<int> done{0};
  TaskGroup group;
  for (int i = 0; i < 16; ++i) {
    group.Start([&] {
      // The pause makes it likely that bodies are still running when Wait is called, so a wait
      // that returned early would show in the count.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++done;
    });
  }
  group.Wait();
  EXPECT_EQ(done.load(), 16);

  // The group can be used again after a wait.
  group.Start([&] { ++done; });
  group.Wait();
  EXPECT_EQ(done.load(), 17);
}

TEST(TaskGroupTest, RunsABodyInlineWhenItsThreadCannotBeMade) {
  int starts = 0;
  TaskGroup group([&](std::function<void()> body) {
    // Calls 2, 4 and 6 fail, which are i = 1, 3 and 5; those bodies must run on the calling
    // thread.
    if (++starts % 2 == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });

  std::mutex mutex;
  std::set<int> ran;
  std::set<int> ranInline;
  const auto starter = std::this_thread::get_id();
  for (int i = 0; i < 6; ++i) {
    group.Start([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.insert(i);
      if (std::this_thread::get_id() == starter) ranInline.insert(i);
    });
  }
  group.Wait();
  EXPECT_EQ(ran, (std::set<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(ranInline, (std::set<int>{1, 3, 5}));
}

}  // namespace
}  // namespace diagsnap
