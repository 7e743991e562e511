/*
 * Builds the Open handler: each call claims a guard owned by that handler and starts a background
 * task. The task checks whether the service runs, starts it if not, then opens its address in the
 * browser through the application. Any failure is logged and queued as an error dialog. The guard
 * is released when the task's work ends, so calls made meanwhile are dropped.
 */
#include "lib/open.h"

#include <chrono>
#include <utility>

#include "core/log.h"
#include "core/task.h"
#include "lib/guard.h"

namespace brevane::lib {
namespace {

// A single deadline covers the check, the start and the opening, and it is derived from the
// application's context rather than the background one.
constexpr auto kOpenTimeout = std::chrono::seconds(30);

void runOpen(const std::shared_ptr<shell::App>& app, Guard& guard, const ServiceOperations& ops) {
  OnScopeExit release([&guard] { guard.release(); });
  // Declared after the release so that the context is cancelled just before it.
  auto [ctx, cancel] = core::withTimeout(app->context(), kOpenTimeout);
  if (core::Error err = startAndOpenBrevane(ctx, ops.running, ops.start, ops.url, openBrevaneURL(app))) {
    core::logLine("start and open Brevane: " + err.message());
    showDialogLater(app, messageDialog(shell::DialogKind::Error, "打开 Brevane 失败",
                                       "无法启动或打开 Brevane：\n" + err.message()));
  }
}

}  // namespace

Handler NewBrevaneOpenHandler(std::shared_ptr<shell::App> app) {
  return NewBrevaneOpenHandler(std::move(app), ServiceOperations{});
}

Handler NewBrevaneOpenHandler(std::shared_ptr<shell::App> app, ServiceOperations ops) {
  auto guard = std::make_shared<Guard>();
  auto shared = std::make_shared<const ServiceOperations>(std::move(ops));
  return [app = std::move(app), guard, shared] {
    // A call made while a task is still running returns at once and is not queued.
    if (!guard->tryClaim()) return;
    core::startTask([app, guard, shared] { runOpen(app, *guard, *shared); });
  };
}

Opener openBrevaneURL(std::shared_ptr<shell::App> app) {
  return [app = std::move(app)](const std::string& url) { return app->openURL(url); };
}

core::Error startAndOpenBrevane(const core::Context& ctx, const ServiceCheck& running, const ServiceAction& start,
                                const AddressFunc& url, const Opener& open) {
  auto isRunning = running(ctx);
  if (!isRunning) return core::Error::wrap("check Brevane running status", isRunning.error());
  // The start runs only on a successful check that reports the service stopped. A failed check
  // returns before the start and the open.
  if (!*isRunning) {
    if (core::Error err = start(ctx)) return core::Error::wrap("start Brevane", err);
  }
  // Resolved now, after any start, so that a freshly written address is used.
  if (core::Error err = open(url())) return core::Error::wrap("open Brevane URL", err);
  return {};
}

}  // namespace brevane::lib
