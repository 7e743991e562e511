#include "bus/install.h"

#include "bus/brevane.h"

namespace brevane::bus {

core::Error InstallBrevane(const core::Context&) {
  std::lock_guard lock(serviceLock());
  return core::Error("Brevane installation is not available yet");
}

}  // namespace brevane::bus
