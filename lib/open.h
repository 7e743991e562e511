// The Open action: start the service when it is not running, then open its
// web address in the default browser.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "lib/handlers.h"
#include "lib/workflow.h"
#include "shell/shell.h"

namespace brevane::lib {

// The open handler with the given service operations in place of the real ones.
Handler NewBrevaneOpenHandler(std::shared_ptr<shell::App> app, ServiceOperations ops);

// Opens an address in the default browser; fails only when that cannot be started.
using Opener = std::function<core::Error(const std::string& url)>;

// The application's opener.
Opener openBrevaneURL(std::shared_ptr<shell::App> app);

// Starts the service unless it runs, then opens the address resolved afresh.
core::Error startAndOpenBrevane(const core::Context& ctx, const ServiceCheck& running, const ServiceAction& start,
                                const AddressFunc& url, const Opener& open);

}  // namespace brevane::lib
