// A re-entrancy guard: an action proceeds only when it can turn the guard
// from free to claimed; it is released by storing free.
#pragma once

#include <atomic>

namespace brevane::lib {

class Guard {
 public:
  bool tryClaim();
  void release();
  bool claimed() const { return claimed_.load(); }

 private:
  std::atomic<bool> claimed_{false};
};

}  // namespace brevane::lib
