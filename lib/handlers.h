// Handler factories of the four user workflows. Each handler is safe to call
// from any thread, never blocks, and starts at most one action at a time.
#pragma once

#include <functional>
#include <memory>

#include "shell/shell.h"

namespace brevane::lib {

using Handler = std::function<void()>;

// Open: start the service when needed, then open its address in the browser.
Handler NewBrevaneOpenHandler(std::shared_ptr<shell::App> app);
// Update entry: check, confirm, apply, offer a restart.
Handler NewBrevaneUpdateHandler(std::shared_ptr<shell::App> app, std::shared_ptr<shell::MenuEntry> updateEntry);
// Quit entry: quit, asking first whether to stop a running service.
Handler NewBrevaneQuitHandler(std::shared_ptr<shell::App> app);
// Application started: make sure the service is installed and running.
Handler NewBrevaneStartupHandler(std::shared_ptr<shell::App> app, std::shared_ptr<shell::MenuEntry> openEntry,
                                 std::shared_ptr<shell::MenuEntry> updateEntry,
                                 std::shared_ptr<shell::MenuEntry> quitEntry);

}  // namespace brevane::lib
