// A fake desktop shell and scripted service operations for workflow tests.
//
// The fake runs a simulated main thread that drains one first-in, first-out
// queue; work dispatched on the main thread itself runs at once. Dialogs are answered from a script (press the default,
// the cancel or a named button); while a dialog waits for its answer the main thread keeps running queued work, as a
// modal loop does. Every menu change, dialog, log line, quit and opened address lands in one ordered record that tests
// wait on. Misuse of the shell (a menu change or a dialog off the main thread, an answer that fits no button) is
// recorded as a "VIOLATION" event.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bus/update.h"
#include "core/context.h"
#include "core/error.h"
#include "lib/workflow.h"
#include "shell/shell.h"

namespace brevane::test {

// The ordered, thread-safe record of what happened. Event texts:
//   "<Entry>.label=<text>", "<Entry>.enabled=true|false", "<Entry>.hidden=true|false"
//   "dialog <kind> <title> | <message>[ | <button>(default)(cancel) ...]"
//   "pressed <button>", "closed <title>", "dismissed <title>" (unanswered at shutdown)
//   "log <text>" (the time stamp removed), "quit", "open <url>", "call <operation>"
//   "VIOLATION: <what>"
class Record {
 public:
  void add(std::string event);
  std::vector<std::string> events() const;

  // Waits until `done` holds for the events so far. Returns false only when
  // it still does not hold after a long grace period (a hang guard, not a
  // speed requirement).
  bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& done) const;
  // Waits until `event` has been recorded `count` times in all.
  bool waitFor(std::string_view event, int count = 1) const;
  // Waits until a workflow has written as many task events as `task` holds
  // and the main thread has recorded the last of `main`.
  bool waitForWorkflow(const std::vector<std::string>& task, const std::vector<std::string>& main) const;

  // What the workflow's own tasks did ("call ", "log ", "open ") and what the
  // main thread did (menu changes, dialogs, quit): each in a fixed order,
  // while the two interleave freely.
  std::vector<std::string> taskEvents() const { return taskEventsOf(events()); }
  std::vector<std::string> mainEvents() const { return mainEventsOf(events()); }
  static std::vector<std::string> taskEventsOf(const std::vector<std::string>& events);
  static std::vector<std::string> mainEventsOf(const std::vector<std::string>& events);

  int count(std::string_view event) const;
  // Position of the first `event` (of its `nth` occurrence, from 1); -1 when absent.
  int indexOf(std::string_view event, int nth = 1) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The formatted "dialog ..." event of `dialog`, as Record stores it.
std::string dialogEvent(const shell::Dialog& dialog);
std::string dialogEvent(shell::DialogKind kind, std::string_view title, std::string_view message);
// The same for the two-button questions of the workflows: "Yes" (default), "No" (cancel).
std::string questionEvent(std::string_view title, std::string_view message);

// Calls `attempt` again and again, yielding in between, until it returns
// true; false only after the hang guard. For the rare moment no event marks,
// such as a guard released as a task's very last step.
bool retryUntil(const std::function<bool()>& attempt);

// How the scripted user answers the next dialog.
struct DialogAnswer {
  enum class Press { Default, Cancel, Named } what = Press::Default;
  std::string label;                                                   // for Named
  static DialogAnswer pressDefault() { return {Press::Default, {}}; }  // Return
  static DialogAnswer pressCancel() { return {Press::Cancel, {}}; }    // Escape
  static DialogAnswer press(std::string label) { return {Press::Named, std::move(label)}; }
};

class FakeApp;

// A menu entry whose changes are recorded under its name. Changes must come
// on the main thread.
class FakeMenuEntry : public shell::MenuEntry {
 public:
  struct Loop;  // the simulated main thread's shared state
  FakeMenuEntry(std::shared_ptr<Loop> loop, std::string name, std::string label, bool enabled, bool hidden);

  std::string label() const override;
  void setLabel(const std::string& label) override;
  bool enabled() const override;
  void setEnabled(bool enabled) override;
  bool hidden() const override;
  void setHidden(bool hidden) override;

 private:
  void change(std::string event);

  std::shared_ptr<Loop> loop_;
  std::string name_;
  mutable std::mutex mutex_;
  std::string label_;
  bool enabled_;
  bool hidden_;
};

class FakeApp : public shell::App {
 public:
  // Starts the simulated main thread. `record` receives every event.
  explicit FakeApp(std::shared_ptr<Record> record);
  ~FakeApp() override;
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  core::Context context() const override { return context_; }
  void dispatch(shell::Work work) override;
  void dispatchWait(shell::Work work) override;
  void showDialog(const shell::Dialog& dialog) override;
  void quit() override;
  core::Error openURL(const std::string& url) override;

  // A menu entry of this shell, not recorded until changed.
  std::shared_ptr<FakeMenuEntry> newEntry(std::string name, std::string label, bool enabled = true,
                                          bool hidden = false);

  // Appends answers to the script; a dialog with nothing left to answer it
  // waits for the next answer.
  void answer(DialogAnswer answer);
  // The result openURL gives from now on.
  void setOpenError(core::Error err);
  // The application begins to terminate: its context is cancelled. quit()
  // does this too.
  void terminate();
  // For teardown: open and later dialogs are dismissed without a press.
  void dismissAllDialogs();
  // Called when the app has been destroyed, from the thread that dropped it last.
  void onDestroyed(std::function<void()> fn);

  bool onMainThread() const;

 private:
  std::shared_ptr<FakeMenuEntry::Loop> loop_;
  std::thread thread_;
  core::Context context_;
  std::mutex mutex_;  // guards the members below
  core::Canceler cancel_;
  core::Error openError_;
  std::function<void()> onDestroyed_;
};

// Scripted service operations. Each call records "call <operation>", keeps
// the context it was given and returns the scripted result. A held operation
// blocks after recording until released or until its context is cancelled,
// in which case it fails with the context's error, as a killed command does.
// Operations: installed, running, start, stop, install, checkUpdate, update,
// restart, url. By default the service is installed and running, every
// operation succeeds, no update is available ("1.0.0" both) and the address
// is "http://127.0.0.1:8080".
class FakeService : public std::enable_shared_from_this<FakeService> {
 public:
  explicit FakeService(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  void setFlag(const std::string& op, bool value);              // installed, running
  void fail(const std::string& op, core::Error err);            // any but url
  void setVersions(std::string installed, std::string latest);  // checkUpdate
  void setURL(std::string url);
  void hold(const std::string& op);
  void release(const std::string& op);
  void releaseAll();

  int calls(const std::string& op) const;
  // The context of the latest call of `op` (background() before any call).
  core::Context lastContext(const std::string& op) const;

  // The operations, bound to this fake (which they keep alive).
  lib::ServiceOperations operations();

 private:
  struct Op {
    bool flag = true;
    core::Error error;
    bool held = false;
    int calls = 0;
    core::Context last = core::Context::background();
  };
  // Records the call and waits while held; the error to return.
  core::Error call(const std::string& op, const core::Context& ctx);
  bool flag(const std::string& op) const;

  std::shared_ptr<Record> record_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Op> ops_;
  bus::BrevaneUpdateCheck versions_{"1.0.0", "1.0.0", false};
  std::string url_ = "http://127.0.0.1:8080";
};

// Everything a workflow test needs: the record (also capturing the logger),
// the app, the Open, Update and Quit entries as the menu creates them, and a
// scripted service.
class FakeShell {
 public:
  FakeShell();
  ~FakeShell();  // finish(), unless done
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  // Dismisses open dialogs, releases held operations, drops the app and waits
  // until every task that held it has ended (so handlers must be dropped
  // first), restores the logger and fails the test on any violation. The
  // record is final afterwards.
  void finish();

  // Runs `fn` inside the logger when the line `text` is written, before the
  // writer goes on: shows what holds at that moment.
  void onLog(std::string text, std::function<void()> fn);

  std::shared_ptr<Record> record;
  std::shared_ptr<FakeApp> app;
  std::shared_ptr<FakeService> service;
  std::shared_ptr<FakeMenuEntry> openEntry;    // "Open": "打开", enabled
  std::shared_ptr<FakeMenuEntry> updateEntry;  // "Update": "更新新版本", hidden
  std::shared_ptr<FakeMenuEntry> quitEntry;    // "Quit": "退出", enabled

 private:
  struct LogHooks;
  std::shared_ptr<LogHooks> hooks_;
  bool finished_ = false;
};

}  // namespace brevane::test
