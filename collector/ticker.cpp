#include "collector/ticker.h"

#include <system_error>

namespace diagsnap {

std::expected<std::unique_ptr<Ticker>, std::string> Ticker::Start(std::chrono::nanoseconds period,
                                                                  std::function<void()> tick) {
  std::unique_ptr<Ticker> ticker(new Ticker(period, std::move(tick)));
  try {
    ticker->thread_ = std::thread([raw = ticker.get()] { raw->Loop(); });
  } catch (const std::system_error& e) {
    // A process at its thread limit still collects; it only goes without ticks.
    return std::unexpected(std::string(e.what()));
  }
  return ticker;
}

void Ticker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Ticker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_.wait_for(lock, period_, [this] { return stopping_; })) {
    // The tick runs unlocked, so Stop never waits behind it for the lock.
    lock.unlock();
    tick_();
    lock.lock();
  }
}

}  // namespace diagsnap
