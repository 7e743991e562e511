// Background tasks: detached threads that own what they capture. Nothing
// joins them, so quitting never waits for a task still at work.
#pragma once

#include <functional>

namespace brevane::core {

void startTask(std::function<void()> fn);

}  // namespace brevane::core
