#include "lib/quit.h"

#include <chrono>
#include <utility>

#include "core/log.h"
#include "core/task.h"
#include "lib/guard.h"

namespace brevane::lib {
namespace {

// Both from the background context: once the user has chosen Quit, the
// client's termination does not cut the check or the stop short.
constexpr auto kCheckTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(30);

// What the click handler, the question and the tasks of one handler share.
struct QuitAction {
  std::shared_ptr<shell::App> app;
  Guard guard;  // claimed by a click; released only when the stop fails
  ServiceOperations ops;

  void quit() const {
    app->dispatch([app = app] { app->quit(); });
  }
};

void runStop(const std::shared_ptr<QuitAction>& action) {
  auto [ctx, cancel] = core::withTimeout(core::Context::background(), kStopTimeout);
  if (core::Error err = stopBrevaneAndQuit(ctx, action->ops.stop, [&action] { action->quit(); })) {
    action->guard.release();
    core::logLine("stop Brevane before client quit: " + err.message());
    showDialogLater(action->app, messageDialog(shell::DialogKind::Error, "停止 Brevane 失败",
                                               "Brevane 未能停止，客户端将保持运行：\n" + err.message()));
  }
}

// Runs on the main thread: a new question each time.
void askQuitQuestion(const std::shared_ptr<QuitAction>& action) {
  shell::Dialog dialog = messageDialog(shell::DialogKind::Question, "退出 Brevane", "是否关闭后台程序？");
  dialog.buttons.push_back(
      {"Yes", /*isDefault=*/true, /*isCancel=*/false, [action] { core::startTask([action] { runStop(action); }); }});
  dialog.buttons.push_back({"No", /*isDefault=*/false, /*isCancel=*/true, [action] { action->quit(); }});
  action->app->showDialog(dialog);
}

void askLater(const std::shared_ptr<QuitAction>& action) {
  action->app->dispatch([action] { askQuitQuestion(action); });
}

void runCheck(const std::shared_ptr<QuitAction>& action) {
  auto [ctx, cancel] = core::withTimeout(core::Context::background(), kCheckTimeout);
  core::Error err = decideBrevaneQuit(
      ctx, action->ops.running, [&action] { action->quit(); }, [&action] { askLater(action); });
  if (err) {
    // A check that fails is treated like a running service: the user decides.
    core::logLine("check Brevane before client quit: " + err.message());
    askLater(action);
  }
}

}  // namespace

Handler NewBrevaneQuitHandler(std::shared_ptr<shell::App> app) {
  return NewBrevaneQuitHandler(std::move(app), ServiceOperations{});
}

Handler NewBrevaneQuitHandler(std::shared_ptr<shell::App> app, ServiceOperations ops) {
  auto action = std::make_shared<QuitAction>();
  action->app = std::move(app);
  action->ops = std::move(ops);
  return [action] {
    if (!action->guard.tryClaim()) return;
    core::startTask([action] { runCheck(action); });
  };
}

core::Error decideBrevaneQuit(const core::Context& ctx, const ServiceCheck& running, const std::function<void()>& quit,
                              const std::function<void()>& ask) {
  auto isRunning = running(ctx);
  if (!isRunning) return core::Error::wrap("check Brevane running status", isRunning.error());
  if (*isRunning) {
    ask();
  } else {
    quit();
  }
  return {};
}

core::Error stopBrevaneAndQuit(const core::Context& ctx, const ServiceAction& stop, const std::function<void()>& quit) {
  if (core::Error err = stop(ctx)) return core::Error::wrap("stop Brevane", err);
  quit();
  return {};
}

}  // namespace brevane::lib
