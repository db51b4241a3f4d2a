#pragma once
// A thread that calls a function once per period until it is stopped. Stopping
// wakes it at once and joins it, so nothing it calls outlives the owner.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace diagsnap {

class Ticker {
 public:
  // The system's reason when the thread cannot be started.
  static std::expected<std::unique_ptr<Ticker>, std::string> Start(std::chrono::nanoseconds period,
                                                                   std::function<void()> tick);
  ~Ticker() { Stop(); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Returns once the thread has ended; a tick under way is finished first.
  void Stop();

 private:
  Ticker(std::chrono::nanoseconds period, std::function<void()> tick)
      : period_(period), tick_(std::move(tick)) {}
  void Loop();

  const std::chrono::nanoseconds period_;
  const std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace diagsnap
