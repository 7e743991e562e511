/*
 * Runs the one-time start-up preparation. The handler's guard is never released, so only the first
 * call starts a task. That task starts an installed but stopped service directly, and installs and
 * starts a missing one while the Open and Quit entries show the initialising state. On success it
 * then refreshes the Update entry's visibility. On failure it logs, queues an error dialog and
 * leaves that entry untouched. Menu changes are dispatched to the main thread, using entry values
 * captured when the handler was built.
 */
#include "lib/startup.h"

#include <chrono>
#include <string>

#include "core/log.h"
#include "core/task.h"
#include "lib/guard.h"
#include "lib/update.h"

namespace brevane::lib {
namespace {

// One deadline for the whole preparation, including any install.
constexpr auto kPreparationTimeout = std::chrono::minutes(10);

// The menu state that switching the initialising state off writes back: the
// entries as they were when the handler was built.
struct StartupMenu {
  std::shared_ptr<shell::MenuEntry> open;
  std::shared_ptr<shell::MenuEntry> update;
  std::shared_ptr<shell::MenuEntry> quit;
  std::string savedOpenLabel;
  bool savedOpenEnabled = true;
  bool savedQuitEnabled = true;
};

// The returned switch may be called from the task thread. Each call only queues the menu change on
// the main thread and returns before the menu changes.
InitialisingSwitch initialisingSwitch(const std::shared_ptr<shell::App>& app,
                                      const std::shared_ptr<const StartupMenu>& menu) {
  return [app, menu](bool on) {
    app->dispatch([menu, on] {
      if (on) {
        menu->open->setLabel(kInitialisingLabel);
        menu->open->setEnabled(false);
        menu->quit->setEnabled(false);
      } else {
        // Off restores the values read when the handler was built, not the values present when on
        // was switched. Any change made to these entries in between is overwritten.
        menu->open->setLabel(menu->savedOpenLabel);
        menu->open->setEnabled(menu->savedOpenEnabled);
        menu->quit->setEnabled(menu->savedQuitEnabled);
      }
    });
  };
}

void reportStartupFailure(const std::shared_ptr<shell::App>& app, const core::Error& err) {
  core::logLine("initialize Brevane on client startup: " + err.message());
  showDialogLater(app, messageDialog(shell::DialogKind::Error, "Brevane 初始化失败",
                                     "无法检测、安装或启动 Brevane：\n" + err.message()));
}

// The update refresh starts only after preparation succeeds and makes its own deadline. The ctx
// here stays live until this function returns.
void runPreparation(const std::shared_ptr<shell::App>& app, const std::shared_ptr<const StartupMenu>& menu,
                    const ServiceOperations& ops) {
  auto [ctx, cancel] = core::withTimeout(app->context(), kPreparationTimeout);
  const core::Error err =
      prepareBrevane(ctx, ops.installed, ops.running, ops.install, ops.start, initialisingSwitch(app, menu));
  if (err) {
    reportStartupFailure(app, err);
    return;
  }
  refreshBrevaneUpdateMenu(app, menu->update, ops.checkUpdate);
}

}  // namespace

Handler NewBrevaneStartupHandler(std::shared_ptr<shell::App> app, std::shared_ptr<shell::MenuEntry> openEntry,
                                 std::shared_ptr<shell::MenuEntry> updateEntry,
                                 std::shared_ptr<shell::MenuEntry> quitEntry) {
  return NewBrevaneStartupHandler(std::move(app), std::move(openEntry), std::move(updateEntry), std::move(quitEntry),
                                  ServiceOperations{});
}

Handler NewBrevaneStartupHandler(std::shared_ptr<shell::App> app, std::shared_ptr<shell::MenuEntry> openEntry,
                                 std::shared_ptr<shell::MenuEntry> updateEntry,
                                 std::shared_ptr<shell::MenuEntry> quitEntry, ServiceOperations ops) {
  // Read once, now; switching the initialising state off always restores these.
  auto menu = std::make_shared<const StartupMenu>(StartupMenu{
      openEntry, std::move(updateEntry), quitEntry, openEntry->label(), openEntry->enabled(), quitEntry->enabled()});
  auto guard = std::make_shared<Guard>();  // claimed once, never released
  auto shared = std::make_shared<const ServiceOperations>(std::move(ops));
  return [app = std::move(app), menu, guard, shared] {
    if (!guard->tryClaim()) return;
    // The task does not capture the guard, unlike the other handlers, because nothing releases it.
    core::startTask([app, menu, shared] { runPreparation(app, menu, *shared); });
  };
}

core::Error prepareBrevane(const core::Context& ctx, const ServiceCheck& installed, const ServiceCheck& running,
                           const ServiceAction& install, const ServiceAction& start,
                           const InitialisingSwitch& setInitialising) {
  // Example: installed but stopped gives handled true and the start's error. That error is
  // returned without trying an install.
  auto [handled, err] = startInstalledBrevane(ctx, installed, running, start);
  // Only a service found missing reaches the install. A failed installation check returns its
  // error and never touches the switch.
  if (err || handled) return err;
  setInitialising(true);
  // Declared after switching on, so off runs on every way out of the install and start, failures
  // included.
  OnScopeExit off([&setInitialising] { setInitialising(false); });
  return installAndStartBrevane(ctx, install, start);
}

StartInstalledResult startInstalledBrevane(const core::Context& ctx, const ServiceCheck& installed,
                                           const ServiceCheck& running, const ServiceAction& start) {
  auto isInstalled = installed(ctx);
  if (!isInstalled) return {false, core::Error::wrap("detect Brevane installation", isInstalled.error())};
  // A missing service is the one case that is not handled, so only it leads to an install.
  if (!*isInstalled) return {false, {}};
  auto isRunning = running(ctx);
  if (!isRunning) return {true, core::Error::wrap("check Brevane running status", isRunning.error())};
  if (*isRunning) return {true, {}};
  if (core::Error err = start(ctx)) return {true, core::Error::wrap("start Brevane", err)};
  return {true, {}};
}

core::Error installAndStartBrevane(const core::Context& ctx, const ServiceAction& install, const ServiceAction& start) {
  // A failed install returns here, so start is never called after it.
  if (core::Error err = install(ctx)) return core::Error::wrap("install Brevane", err);
  if (core::Error err = start(ctx)) return core::Error::wrap("start Brevane", err);
  return {};
}

}  // namespace brevane::lib
