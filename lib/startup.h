// Start-up preparation: when the client has launched, make sure the service
// is installed and running, installing it first when it is missing.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "core/context.h"
#include "core/error.h"
#include "lib/handlers.h"
#include "lib/workflow.h"
#include "shell/shell.h"

namespace brevane::lib {

// The start-up handler with the given service operations in place of the real ones.
Handler NewBrevaneStartupHandler(std::shared_ptr<shell::App> app, std::shared_ptr<shell::MenuEntry> openEntry,
                                 std::shared_ptr<shell::MenuEntry> updateEntry,
                                 std::shared_ptr<shell::MenuEntry> quitEntry, ServiceOperations ops);

// Switches the initialising state of the menu: true for on, false for off.
using InitialisingSwitch = std::function<void(bool on)>;

// Installs the service when it is missing, starts it when it is not running.
// No error when the service runs afterwards. The initialising state is on
// exactly while a missing service is installed and started.
core::Error prepareBrevane(const core::Context& ctx, const ServiceCheck& installed, const ServiceCheck& running,
                           const ServiceAction& install, const ServiceAction& start,
                           const InitialisingSwitch& setInitialising);

// Starts an installed service that is not running. `handled` is true when the
// service was found installed, whatever happened afterwards.
struct StartInstalledResult {
  bool handled = false;
  core::Error error;
};
StartInstalledResult startInstalledBrevane(const core::Context& ctx, const ServiceCheck& installed,
                                           const ServiceCheck& running, const ServiceAction& start);

// Installs the service, then starts it without asking whether it runs.
core::Error installAndStartBrevane(const core::Context& ctx, const ServiceAction& install, const ServiceAction& start);

// The label the Open entry shows while the service is being installed.
inline constexpr const char* kInitialisingLabel = "初始化中";

}  // namespace brevane::lib
