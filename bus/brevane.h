// Service control: discovery of the service executable, the lifecycle
// commands, and what every service operation shares (the service lock, the
// not-installed error).
#pragma once

#include <expected>
#include <mutex>

#include "core/context.h"
#include "core/error.h"

namespace brevane::bus {

// The one process-wide service lock. Exactly the eight exported operations
// that run a service command or the installer take it, for their whole run.
std::mutex& serviceLock();

// The one not-installed error value; compare with core::is().
const core::Error& notInstalledError();

std::expected<bool, core::Error> BrevaneInstalled(const core::Context& ctx);
std::expected<bool, core::Error> BrevaneRunning(const core::Context& ctx);
core::Error StartBrevane(const core::Context& ctx);
core::Error StopBrevane(const core::Context& ctx);

}  // namespace brevane::bus
