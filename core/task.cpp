/*
 * Each task runs on its own detached thread, never joined.
 */
#include "core/task.h"

#include <thread>

namespace brevane::core {

void startTask(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

}  // namespace brevane::core
