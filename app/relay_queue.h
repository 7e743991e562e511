// The second-launch relay's queue: a first-in, first-out queue of capacity
// one holding bare signals. Offering never waits; a signal offered while one
// is pending is dropped.
#pragma once

#include <condition_variable>
#include <mutex>

namespace brevane::app {

class RelayQueue {
 public:
  // True when the signal was queued, false when one was already pending.
  bool offer() {
    {
      std::lock_guard lock(mutex_);
      if (pending_) return false;
      pending_ = true;
    }
    ready_.notify_one();
    return true;
  }

  // Waits for a signal and takes it.
  void take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return pending_; });
    pending_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool pending_ = false;
};

}  // namespace brevane::app
