/*
 * Implements the Update chain. A call claims the guard and starts a check task. When an update
 * exists the user is asked; Yes starts an update task that hides the Update entry on success and
 * asks about a restart, and Yes there starts a restart task. The guard travels as a shared pointer
 * and is released wherever the chain stops, up to the end of the update step. The check and the
 * update use the background context. The restart and the start-up refresh derive from the
 * application context.
 */
#include "lib/update.h"

#include <chrono>
#include <utility>

#include "core/log.h"
#include "core/task.h"

namespace brevane::lib {
namespace {

constexpr auto kCheckTimeout = std::chrono::minutes(5);
constexpr auto kUpdateTimeout = std::chrono::minutes(10);
// Unlike the check and the update limits, these two derive from the application context rather
// than the background one.
constexpr auto kRestartTimeout = std::chrono::minutes(2);
constexpr auto kRefreshTimeout = std::chrono::minutes(5);

// The entry is changed on the main thread; this queues the change and does not wait for it.
void hideLater(const std::shared_ptr<shell::App>& app, const std::shared_ptr<shell::MenuEntry>& entry) {
  app->dispatch([entry] { entry->setHidden(true); });
}

// Yes is the default button and No the cancel button, each running its own callback when pressed.
shell::Dialog yesNoQuestion(std::string title, std::string message, shell::Work onYes, shell::Work onNo) {
  shell::Dialog dialog = messageDialog(shell::DialogKind::Question, std::move(title), std::move(message));
  dialog.buttons.push_back({"Yes", /*isDefault=*/true, /*isCancel=*/false, std::move(onYes)});
  dialog.buttons.push_back({"No", /*isDefault=*/false, /*isCancel=*/true, std::move(onNo)});
  return dialog;
}

}  // namespace

Handler NewBrevaneUpdateHandler(std::shared_ptr<shell::App> app, std::shared_ptr<shell::MenuEntry> updateEntry) {
  return NewBrevaneUpdateHandler(std::move(app), std::move(updateEntry), ServiceOperations{});
}

Handler NewBrevaneUpdateHandler(std::shared_ptr<shell::App> app, std::shared_ptr<shell::MenuEntry> updateEntry,
                                ServiceOperations ops) {
  auto guard = std::make_shared<Guard>();
  auto shared = std::make_shared<const ServiceOperations>(std::move(ops));
  return [app = std::move(app), entry = std::move(updateEntry), guard, shared] {
    if (!guard->tryClaim()) return;
    // The task receives the guard still claimed. Each later step must either release it or hand it
    // on.
    core::startTask([app, entry, guard, shared] { checkBrevaneUpdate(app, entry, guard, shared); });
  };
}

void checkBrevaneUpdate(const std::shared_ptr<shell::App>& app, const std::shared_ptr<shell::MenuEntry>& updateEntry,
                        const std::shared_ptr<Guard>& guard, const std::shared_ptr<const ServiceOperations>& ops) {
  // From the background context: terminating the client does not cut a check short.
  auto [ctx, cancel] = core::withTimeout(core::Context::background(), kCheckTimeout);
  auto check = ops->checkUpdate(ctx);
  if (!check) {
    // Released before the error dialog is awaited, so a new call can claim the guard while the
    // error is still on screen.
    guard->release();
    const core::Error& err = check.error();
    core::logLine("check Brevane update: " + err.message());
    showDialogAndWait(
        app, messageDialog(shell::DialogKind::Error, "检测更新失败", "无法检测 Brevane 更新：\n" + err.message()));
    return;
  }
  // The guard stays claimed through the question. The answer either hands it to updateBrevane or
  // releases it.
  if (check->available) {
    showBrevaneUpdateConfirmation(app, updateEntry, guard, check->latest, ops);
    return;
  }
  // No update is available: release the guard and hide the entry, then report the installed
  // version.
  guard->release();
  hideLater(app, updateEntry);
  showDialogAndWait(
      app, messageDialog(shell::DialogKind::Information, "检测更新", "当前已经是最新版本：" + check->installed));
}

void showBrevaneUpdateConfirmation(const std::shared_ptr<shell::App>& app,
                                   const std::shared_ptr<shell::MenuEntry>& updateEntry,
                                   const std::shared_ptr<Guard>& guard, const std::string& latest,
                                   const std::shared_ptr<const ServiceOperations>& ops) {
  // Blocks this task until the user answers. Yes only starts the update task and returns, so the
  // wait does not include the update itself.
  showDialogAndWait(
      app, yesNoQuestion(
               "发现新版本", "发现 Brevane 新版本 " + latest + "，是否进行更新？",
               [app, updateEntry, guard, ops] {
                 core::startTask([app, updateEntry, guard, ops] { updateBrevane(app, updateEntry, guard, ops); });
               },
               [guard] { guard->release(); }));
}

void updateBrevane(const std::shared_ptr<shell::App>& app, const std::shared_ptr<shell::MenuEntry>& updateEntry,
                   const std::shared_ptr<Guard>& guard, const std::shared_ptr<const ServiceOperations>& ops) {
  // Fires on every return. Since the restart question is awaited below, the guard stays claimed
  // until it is answered.
  OnScopeExit release([&guard] { guard->release(); });
  // From the background context: terminating the client does not cut an update short.
  auto [ctx, cancel] = core::withTimeout(core::Context::background(), kUpdateTimeout);
  if (core::Error err = ops->update(ctx)) {
    core::logLine("update Brevane: " + err.message());
    showDialogAndWait(app, messageDialog(shell::DialogKind::Error, "更新失败", "Brevane 更新失败：\n" + err.message()));
    return;
  }
  // Hidden only after a successful update. A failed update leaves the entry as it was, so the
  // action can be started again.
  hideLater(app, updateEntry);
  showBrevaneRestartConfirmation(app, ops);
}

void showBrevaneRestartConfirmation(const std::shared_ptr<shell::App>& app,
                                    const std::shared_ptr<const ServiceOperations>& ops) {
  showDialogAndWait(app,
                    yesNoQuestion(
                        "更新完成", "更新完成，需要重启程序，是否重启？",
                        [app, ops] { core::startTask([app, ops] { restartBrevaneAfterUpdate(app, ops); }); }, [] {}));
}

void restartBrevaneAfterUpdate(const std::shared_ptr<shell::App>& app,
                               const std::shared_ptr<const ServiceOperations>& ops) {
  // Runs outside the guard, so a new Update call may start a check while this restart is still in
  // progress.
  auto [ctx, cancel] = core::withTimeout(app->context(), kRestartTimeout);
  if (core::Error err = ops->restart(ctx)) {
    core::logLine("restart Brevane after update: " + err.message());
    // Queued rather than awaited, so the task ends right after reporting the failure.
    showDialogLater(app, messageDialog(shell::DialogKind::Error, "重启失败", "Brevane 重启失败：\n" + err.message()));
  }
}

void refreshBrevaneUpdateMenu(const std::shared_ptr<shell::App>& app,
                              const std::shared_ptr<shell::MenuEntry>& updateEntry, const UpdateCheck& check) {
  // Its own deadline, from the application context: not the preparation's.
  auto [ctx, cancel] = core::withTimeout(app->context(), kRefreshTimeout);
  // The callback captures app and entry by reference, which are valid only during this call. The
  // dispatched lambda copies the entry so that it outlives them.
  const core::Error err = refreshBrevaneUpdateAvailability(ctx, check, [&app, &updateEntry](bool available) {
    app->dispatch([updateEntry, available] { updateEntry->setHidden(!available); });
  });
  if (err) core::logLine("check Brevane update on client startup: " + err.message());
}

core::Error refreshBrevaneUpdateAvailability(const core::Context& ctx, const UpdateCheck& check,
                                             const std::function<void(bool available)>& apply) {
  auto result = check(ctx);
  // The error is returned unwrapped, so the start-up log line carries only the check's own
  // message.
  if (!result) return result.error();
  apply(result->available);
  return {};
}

}  // namespace brevane::lib
