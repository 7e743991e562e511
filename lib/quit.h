// The Quit action: end the client, first asking whether a running service
// should be stopped as well.
#pragma once

#include <functional>
#include <memory>

#include "core/context.h"
#include "core/error.h"
#include "lib/handlers.h"
#include "lib/workflow.h"
#include "shell/shell.h"

namespace brevane::lib {

// The quit handler with the given service operations in place of the real ones.
Handler NewBrevaneQuitHandler(std::shared_ptr<shell::App> app, ServiceOperations ops);

// Quits when the service does not run, asks when it does. On a failed check
// neither is called.
core::Error decideBrevaneQuit(const core::Context& ctx, const ServiceCheck& running, const std::function<void()>& quit,
                              const std::function<void()>& ask);

// Stops the service, then quits; does not quit when the stop fails.
core::Error stopBrevaneAndQuit(const core::Context& ctx, const ServiceAction& stop, const std::function<void()>& quit);

}  // namespace brevane::lib
