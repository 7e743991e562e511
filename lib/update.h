// The Update action (check, confirm, apply, offer a restart) and the
// start-up refresh that reveals the Update entry when an update exists.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "lib/guard.h"
#include "lib/handlers.h"
#include "lib/workflow.h"
#include "shell/shell.h"

namespace brevane::lib {

// The Update handler with the given service operations in place of the real ones.
Handler NewBrevaneUpdateHandler(std::shared_ptr<shell::App> app, std::shared_ptr<shell::MenuEntry> updateEntry,
                                ServiceOperations ops);

// The steps of the Update action. Each takes the operations it may pass on.
// The check step: runs on a task of its own; the guard is claimed on entry.
void checkBrevaneUpdate(const std::shared_ptr<shell::App>& app, const std::shared_ptr<shell::MenuEntry>& updateEntry,
                        const std::shared_ptr<Guard>& guard, const std::shared_ptr<const ServiceOperations>& ops);
// The update question; returns after the user has answered.
void showBrevaneUpdateConfirmation(const std::shared_ptr<shell::App>& app,
                                   const std::shared_ptr<shell::MenuEntry>& updateEntry,
                                   const std::shared_ptr<Guard>& guard, const std::string& latest,
                                   const std::shared_ptr<const ServiceOperations>& ops);
// The update step: runs on a task of its own and releases the guard last.
void updateBrevane(const std::shared_ptr<shell::App>& app, const std::shared_ptr<shell::MenuEntry>& updateEntry,
                   const std::shared_ptr<Guard>& guard, const std::shared_ptr<const ServiceOperations>& ops);
// The restart question; returns after the user has answered.
void showBrevaneRestartConfirmation(const std::shared_ptr<shell::App>& app,
                                    const std::shared_ptr<const ServiceOperations>& ops);
// The restart step: runs on a task of its own, outside the guard.
void restartBrevaneAfterUpdate(const std::shared_ptr<shell::App>& app,
                               const std::shared_ptr<const ServiceOperations>& ops);

// The start-up refresh: shows the Update entry exactly when an update is
// available; a failed check is logged and changes nothing.
void refreshBrevaneUpdateMenu(const std::shared_ptr<shell::App>& app,
                              const std::shared_ptr<shell::MenuEntry>& updateEntry,
                              const UpdateCheck& check = bus::CheckBrevaneUpdate);

// Calls `apply` with the update-available flag when the check succeeds;
// returns the check's error unchanged otherwise.
core::Error refreshBrevaneUpdateAvailability(const core::Context& ctx, const UpdateCheck& check,
                                             const std::function<void(bool available)>& apply);

}  // namespace brevane::lib
