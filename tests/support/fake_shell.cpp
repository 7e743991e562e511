/*
 * Test doubles for the shell. A Record collects events as strings from every thread. FakeApp runs
 * a simulated main thread that executes dispatched work in order and answers dialogs from a queue
 * of scripted answers. FakeService stands in for the service operations; tests can hold, fail or
 * flag each one. Menu entries, dialogs, log lines and service calls all write to the one Record,
 * and a broken main-thread rule adds a "VIOLATION:" event instead of failing at once. FakeShell
 * wires these together and routes the log sink into the record; its finish() tears everything down
 * and then fails the test on any violation.
 */
#include "tests/support/fake_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "core/log.h"

namespace brevane::test {
namespace {

// How long a test waits for something that should happen promptly before it
// gives up: a guard against hanging, far beyond any expected duration.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Supplies the kind word used in dialog events; the "?" after the switch covers values outside the
// listed enumerators.
const char* kindName(shell::DialogKind kind) {
  switch (kind) {
    case shell::DialogKind::Information:
      return "information";
    case shell::DialogKind::Question:
      return "question";
    case shell::DialogKind::Warning:
      return "warning";
    case shell::DialogKind::Error:
      return "error";
  }
  return "?";
}

// "YYYY/MM/DD HH:MM:SS " is 20 characters.
bool hasTimeStamp(std::string_view line) {
  // Each 'd' position must hold a digit and every other position must match exactly. A line
  // shorter than the 20-character shape fails at once.
  constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace

// ---- Record

void Record::add(std::string event) {
  {
    // The event is added under the lock, but waiters are notified after it is released.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

std::vector<std::string> Record::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool Record::waitUntil(const std::function<bool(const std::vector<std::string>&)>& done) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with the mutex held, so `done` must not call events(), count() or
  // indexOf(): the mutex is not recursive. Returns false only when kHangGuard passes without
  // `done` holding.
  return changed_.wait_for(lock, kHangGuard, [&] { return done(events_); });
}

bool Record::waitFor(std::string_view event, int count) const {
  // True once `event` occurs at least `count` times, anywhere in the record.
  return waitUntil(
      [&](const std::vector<std::string>& events) { return std::count(events.begin(), events.end(), event) >= count; });
}

namespace {

// Keeps, in their recorded order, the events that begin with any of the prefixes.
std::vector<std::string> only(const std::vector<std::string>& events,
                              std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return event.starts_with(p); })) {
      out.push_back(event);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> Record::taskEventsOf(const std::vector<std::string>& events) {
  // Events that come from tasks: service calls, log lines and opened URLs.
  return only(events, {"call ", "log ", "open "});
}

std::vector<std::string> Record::mainEventsOf(const std::vector<std::string>& events) {
  // Events that belong to the main thread: menu entry changes ("Open.", "Update.", "Quit."), the
  // stages of a dialog, and quit.
  return only(events, {"Open.", "Update.", "Quit.", "dialog ", "pressed ", "closed ", "dismissed ", "quit"});
}

bool Record::waitForWorkflow(const std::vector<std::string>& task, const std::vector<std::string>& main) const {
  return waitUntil([&](const std::vector<std::string>& events) {
    // Checks only that enough task events exist and that the last expected main event appears
    // somewhere. Exact comparison is left to the caller.
    return taskEventsOf(events).size() >= task.size() &&
           (main.empty() || std::find(events.begin(), events.end(), main.back()) != events.end());
  });
}

int Record::count(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(events_.begin(), events_.end(), event));
}

int Record::indexOf(std::string_view event, int nth) const {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < events_.size(); ++i) {
    // `nth` counts from 1, so nth 1 finds the first match. With nth 0 or less, --nth goes negative
    // and never reaches 0, so the result is -1.
    if (events_[i] == event && --nth == 0) return static_cast<int>(i);
  }
  return -1;
}

std::string dialogEvent(shell::DialogKind kind, std::string_view title, std::string_view message) {
  // For example, (Question, "T", "M") gives "dialog question T | M".
  std::string text = "dialog ";
  text += kindName(kind);
  text += ' ';
  text += title;
  text += " | ";
  text += message;
  return text;
}

std::string dialogEvent(const shell::Dialog& dialog) {
  std::string text = dialogEvent(dialog.kind, dialog.title, dialog.message);
  // Buttons add " |" and then each label with its markers. Yes(default) and No(cancel) give " |
  // Yes(default) No(cancel)", the suffix that questionEvent writes directly.
  if (dialog.buttons.empty()) return text;
  text += " |";
  for (const auto& button : dialog.buttons) {
    text += ' ' + button.label;
    if (button.isDefault) text += "(default)";
    if (button.isCancel) text += "(cancel)";
  }
  return text;
}

std::string questionEvent(std::string_view title, std::string_view message) {
  return dialogEvent(shell::DialogKind::Question, title, message) + " | Yes(default) No(cancel)";
}

bool retryUntil(const std::function<bool()>& attempt) {
  // Spins with yield rather than sleeping, and gives up after kHangGuard.
  const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
  while (!attempt()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

// ---- The simulated main thread

struct FakeMenuEntry::Loop {
  std::shared_ptr<Record> record;
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  // Written by the FakeApp constructor while it holds `mutex`, so the loop thread and any
  // onMainThread call see it only once it is set.
  std::thread::id mainThread;
  std::deque<shell::Work> queue;
  std::deque<DialogAnswer> answers;
  // Once set, every waiting or later dialog closes with "dismissed" and no button is pressed.
  bool dismissAll = false;
  bool stopping = false;

  bool onMainThread() {
    std::lock_guard lock(mutex);
    return std::this_thread::get_id() == mainThread;
  }

  // Violations are recorded rather than thrown; FakeShell::finish turns them into test failures.
  void violation(std::string what) { record->add("VIOLATION: " + std::move(what)); }

  // Runs the front of the queue with `lock` released. The work is destroyed
  // before the lock is taken again: its captures may hold the last reference
  // to the app.
  void runOne(std::unique_lock<std::mutex>& lock) {
    shell::Work work = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    // An empty Work is skipped.
    if (work) work();
    work = nullptr;
    lock.lock();
  }

  // Runs work until stopped; work queued before the stop still runs (it may
  // be a menu change that a task queued just before dropping the app).
  static void run(const std::shared_ptr<Loop>& loop) {
    std::unique_lock lock(loop->mutex);
    for (;;) {
      loop->changed.wait(lock, [&] { return loop->stopping || !loop->queue.empty(); });
      // The loop returns only when it is stopping and the queue is empty, so work queued earlier
      // still runs.
      if (loop->queue.empty()) return;
      loop->runOne(lock);
    }
  }
};

// ---- Menu entries

FakeMenuEntry::FakeMenuEntry(std::shared_ptr<Loop> loop, std::string name, std::string label, bool enabled, bool hidden)
    : loop_(std::move(loop)), name_(std::move(name)), label_(std::move(label)), enabled_(enabled), hidden_(hidden) {}

void FakeMenuEntry::change(std::string event) {
  // Records "<name>.<event>", for example "Update.hidden=false", and flags any change made off the
  // loop thread.
  if (!loop_->onMainThread()) loop_->violation(name_ + " changed off the main thread");
  loop_->record->add(name_ + "." + std::move(event));
}

std::string FakeMenuEntry::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

void FakeMenuEntry::setLabel(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    // The field is updated under the entry's own mutex; the event is recorded after that lock is
    // released.
    label_ = label;
  }
  change("label=" + label);
}

bool FakeMenuEntry::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void FakeMenuEntry::setEnabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  change(std::string("enabled=") + (enabled ? "true" : "false"));
}

bool FakeMenuEntry::hidden() const {
  std::lock_guard lock(mutex_);
  return hidden_;
}

void FakeMenuEntry::setHidden(bool hidden) {
  {
    std::lock_guard lock(mutex_);
    hidden_ = hidden;
  }
  change(std::string("hidden=") + (hidden ? "true" : "false"));
}

// ---- The app

FakeApp::FakeApp(std::shared_ptr<Record> record) : loop_(std::make_shared<FakeMenuEntry::Loop>()) {
  // The record is set before the loop thread exists.
  loop_->record = std::move(record);
  auto [ctx, cancel] = core::withCancel(core::Context::background());
  context_ = ctx;
  cancel_ = std::move(cancel);
  // The lock is held while the thread starts and its id is stored. run() blocks on this mutex
  // first, so it cannot see mainThread unset.
  std::lock_guard lock(loop_->mutex);
  thread_ = std::thread([loop = loop_] { FakeMenuEntry::Loop::run(loop); });
  loop_->mainThread = thread_.get_id();
}

FakeApp::~FakeApp() {
  std::unique_lock lock(loop_->mutex);
  // The last reference may have been dropped by work on the main thread
  // itself: that thread cannot be joined, so the rest of its queue runs here.
  const bool onLoop = thread_.get_id() == std::this_thread::get_id();
  while (onLoop && !loop_->queue.empty()) loop_->runOne(lock);
  loop_->stopping = true;
  lock.unlock();
  // The notify comes after the unlock. It wakes run(), which drains what is left and returns, so
  // join waits for that queue.
  loop_->changed.notify_all();
  if (onLoop) {
    // A thread cannot join itself. The thread's lambda holds its own shared_ptr to the Loop, so
    // the Loop outlives this FakeApp.
    thread_.detach();
  } else {
    thread_.join();
  }
  std::function<void()> destroyed;
  {
    std::lock_guard lock(mutex_);
    // Done here, not by the member's destructor: what follows the signal
    // below may run while the process exits.
    cancel_.cancel();
    // The callback is moved out under the lock and called after it is released.
    destroyed = std::move(onDestroyed_);
  }
  if (destroyed) destroyed();
}

bool FakeApp::onMainThread() const { return loop_->onMainThread(); }

void FakeApp::dispatch(shell::Work work) {
  // On the loop thread the work runs inline, the same as on the Qt shell.
  if (onMainThread()) {
    work();
    return;
  }
  {
    std::lock_guard lock(loop_->mutex);
    // Work dispatched after the stop is dropped without running.
    if (loop_->stopping) return;
    loop_->queue.push_back(std::move(work));
  }
  loop_->changed.notify_all();
}

void FakeApp::dispatchWait(shell::Work work) {
  if (onMainThread()) {
    work();
    return;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // `work` is captured by reference: this frame stays blocked until the dispatched lambda has run
  // it. The Done state is shared, so the notify cannot touch freed memory.
  auto done = std::make_shared<Done>();
  dispatch([&work, done] {
    work();
    {
      std::lock_guard lock(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
}

void FakeApp::showDialog(const shell::Dialog& dialog) {
  Record& record = *loop_->record;
  // Returns in one of two ways. Dismissal gives "dismissed <title>" and no "closed" event.
  // Otherwise the next scripted answer gives "pressed <label>" and then "closed <title>".
  if (!onMainThread()) loop_->violation("dialog shown off the main thread: " + dialog.title);
  record.add(dialogEvent(dialog));
  DialogAnswer answer;
  {
    std::unique_lock lock(loop_->mutex);
    for (;;) {
      if (loop_->dismissAll || loop_->stopping) {
        lock.unlock();
        record.add("dismissed " + dialog.title);
        return;
      }
      if (!loop_->answers.empty()) {
        answer = std::move(loop_->answers.front());
        loop_->answers.pop_front();
        break;
      }
      // A modal loop keeps the main thread's queue running.
      if (!loop_->queue.empty()) {
        loop_->runOne(lock);
        continue;
      }
      loop_->changed.wait(lock);
    }
  }
  if (!dialog.buttons.empty()) {
    const shell::DialogButton* pressed = nullptr;
    for (const auto& button : dialog.buttons) {
      // Default picks the first button marked isDefault, Cancel the first marked isCancel, and
      // anything else the first with an equal label. Buttons are checked in list order.
      const bool fits = answer.what == DialogAnswer::Press::Default  ? button.isDefault
                        : answer.what == DialogAnswer::Press::Cancel ? button.isCancel
                                                                     : button.label == answer.label;
      if (fits) {
        pressed = &button;
        break;
      }
    }
    // When no button fits, a violation is recorded and no callback runs, but the dialog is still
    // recorded as closed.
    if (!pressed) {
      loop_->violation("no button of \"" + dialog.title + "\" fits the answer");
    } else {
      record.add("pressed " + pressed->label);
      // The button's callback runs on this thread before "closed" is recorded.
      if (pressed->onClick) pressed->onClick();
    }
  }
  record.add("closed " + dialog.title);
}

void FakeApp::quit() {
  // Quit records "quit" and cancels the context; the loop thread keeps running until destruction.
  if (!onMainThread()) loop_->violation("quit off the main thread");
  loop_->record->add("quit");
  terminate();
}

core::Error FakeApp::openURL(const std::string& url) {
  // Every call is recorded. It returns the error set by setOpenError, or a default-constructed
  // Error if none was set.
  loop_->record->add("open " + url);
  std::lock_guard lock(mutex_);
  return openError_;
}

std::shared_ptr<FakeMenuEntry> FakeApp::newEntry(std::string name, std::string label, bool enabled, bool hidden) {
  // Entries share this app's loop, so their changes are checked against the same main thread.
  return std::make_shared<FakeMenuEntry>(loop_, std::move(name), std::move(label), enabled, hidden);
}

void FakeApp::answer(DialogAnswer answer) {
  {
    std::lock_guard lock(loop_->mutex);
    // Answers are consumed first in, first out, one per dialog, including answers queued before
    // the dialog appears.
    loop_->answers.push_back(std::move(answer));
  }
  loop_->changed.notify_all();
}

void FakeApp::setOpenError(core::Error err) {
  std::lock_guard lock(mutex_);
  openError_ = std::move(err);
}

void FakeApp::terminate() {
  // Cancels the context without the "quit" event or the thread check that quit() makes.
  std::lock_guard lock(mutex_);
  cancel_.cancel();
}

void FakeApp::dismissAllDialogs() {
  {
    std::lock_guard lock(loop_->mutex);
    loop_->dismissAll = true;
  }
  loop_->changed.notify_all();
}

void FakeApp::onDestroyed(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  // Only one callback is kept; a later call replaces it.
  onDestroyed_ = std::move(fn);
}

// ---- The service

void FakeService::setFlag(const std::string& op, bool value) {
  std::lock_guard lock(mutex_);
  // ops_[op] creates the entry on first use, with its other fields at their defaults.
  ops_[op].flag = value;
}

void FakeService::fail(const std::string& op, core::Error err) {
  std::lock_guard lock(mutex_);
  ops_[op].error = std::move(err);
}

void FakeService::setVersions(std::string installed, std::string latest) {
  std::lock_guard lock(mutex_);
  // For example, ("1.0", "1.1") gives available true, and two equal strings give false.
  versions_.available = installed != latest;
  versions_.installed = std::move(installed);
  versions_.latest = std::move(latest);
}

void FakeService::setURL(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

void FakeService::hold(const std::string& op) {
  std::lock_guard lock(mutex_);
  ops_[op].held = true;
}

void FakeService::release(const std::string& op) {
  {
    std::lock_guard lock(mutex_);
    ops_[op].held = false;
  }
  // Wakes calls blocked in call() so they can recheck their op.
  released_.notify_all();
}

void FakeService::releaseAll() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, op] : ops_) op.held = false;
  }
  released_.notify_all();
}

int FakeService::calls(const std::string& op) const {
  std::lock_guard lock(mutex_);
  auto it = ops_.find(op);
  // An op that was never called counts 0.
  return it == ops_.end() ? 0 : it->second.calls;
}

core::Context FakeService::lastContext(const std::string& op) const {
  std::lock_guard lock(mutex_);
  auto it = ops_.find(op);
  return it == ops_.end() ? core::Context::background() : it->second.last;
}

core::Error FakeService::call(const std::string& name, const core::Context& ctx) {
  // Registered before the lock is taken: it runs at once when ctx has already ended.
  auto wake = ctx.onCancel([this] {
    std::lock_guard lock(mutex_);
    released_.notify_all();
  });
  std::unique_lock lock(mutex_);
  Op& op = ops_[name];
  ++op.calls;
  op.last = ctx;
  record_->add("call " + name);
  // The wait ends when the op is released or the context is done. The onCancel callback notifies
  // under the same mutex, so a cancellation between the check and the wait still wakes it.
  released_.wait(lock, [&] { return !op.held || ctx.done(); });
  // If the op is still held, the context ended, so its error is returned. Otherwise the error set
  // by fail() is returned, empty if none.
  if (op.held) return ctx.err();
  return op.error;
}

bool FakeService::flag(const std::string& op) const {
  std::lock_guard lock(mutex_);
  auto it = ops_.find(op);
  // An op whose flag was never set counts as true.
  return it == ops_.end() || it->second.flag;
}

lib::ServiceOperations FakeService::operations() {
  // shared_from_this requires FakeService to be owned by a shared_ptr. Each operation keeps that
  // owner alive.
  auto self = shared_from_this();
  auto check = [self](std::string name) {
    return [self, name](const core::Context& ctx) -> std::expected<bool, core::Error> {
      // A failing call gives its error; otherwise the op's flag, which is true unless setFlag
      // changed it.
      if (core::Error err = self->call(name, ctx)) return std::unexpected(err);
      return self->flag(name);
    };
  };
  auto action = [self](std::string name) {
    return [self, name](const core::Context& ctx) { return self->call(name, ctx); };
  };
  lib::ServiceOperations ops;
  ops.installed = check("installed");
  ops.running = check("running");
  ops.start = action("start");
  ops.stop = action("stop");
  ops.install = action("install");
  ops.update = action("update");
  ops.restart = action("restart");
  ops.checkUpdate = [self](const core::Context& ctx) -> std::expected<bus::BrevaneUpdateCheck, core::Error> {
    if (core::Error err = self->call("checkUpdate", ctx)) return std::unexpected(err);
    std::lock_guard lock(self->mutex_);
    return self->versions_;
  };
  ops.url = [self] {
    // url records "call url" but is not counted in ops_, is never held, and cannot fail.
    self->record_->add("call url");
    std::lock_guard lock(self->mutex_);
    return self->url_;
  };
  return ops;
}

// ---- The whole fixture

struct FakeShell::LogHooks {
  std::mutex mutex;
  std::map<std::string, std::function<void()>> hooks;
};

// The three entries start as Open, Update and Quit. Update starts enabled but hidden.
FakeShell::FakeShell()
    : record(std::make_shared<Record>()),
      app(std::make_shared<FakeApp>(record)),
      service(std::make_shared<FakeService>(record)),
      openEntry(app->newEntry("Open", "打开")),
      updateEntry(app->newEntry("Update", "更新新版本", true, true)),
      quitEntry(app->newEntry("Quit", "退出")),
      hooks_(std::make_shared<LogHooks>()) {
  core::setLogSink([record = record, hooks = hooks_](std::string_view line) {
    // Each line is checked for the 20-character time stamp, stripped of it and of one trailing
    // newline, and recorded as "log <text>".
    if (!hasTimeStamp(line)) record->add("VIOLATION: log line without time stamp");
    // min keeps a line shorter than the stamp from over-running; that line was already flagged as
    // a violation.
    line.remove_prefix(std::min<size_t>(20, line.size()));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string text(line);
    record->add("log " + text);
    std::function<void()> hook;
    {
      std::lock_guard lock(hooks->mutex);
      if (auto it = hooks->hooks.find(text); it != hooks->hooks.end()) hook = it->second;
    }
    // The hook runs outside the hooks lock, so it may log again or register more hooks.
    if (hook) hook();
  });
}

FakeShell::~FakeShell() {
  // A test that never called finish() gets the same teardown and checks here.
  if (!finished_) finish();
}

void FakeShell::onLog(std::string text, std::function<void()> fn) {
  std::lock_guard lock(hooks_->mutex);
  // One hook per exact log text; registering the same text again replaces the earlier hook.
  hooks_->hooks[std::move(text)] = std::move(fn);
}

void FakeShell::finish() {
  finished_ = true;
  struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  auto gone = std::make_shared<Latch>();
  // Registered before the app is dropped, so its destruction cannot be missed.
  app->onDestroyed([gone] {
    {
      std::lock_guard lock(gone->mutex);
      gone->open = true;
    }
    gone->cv.notify_all();
  });
  {
    std::lock_guard lock(hooks_->mutex);
    hooks_->hooks.clear();  // they may hold handlers, and so the app
  }
  // Dismissing dialogs and releasing held calls lets tasks blocked in them end and drop their
  // references to the app.
  app->dismissAllDialogs();
  service->releaseAll();
  app.reset();
  std::unique_lock lock(gone->mutex);
  if (!gone->cv.wait_for(lock, kHangGuard, [&] { return gone->open; })) {
    ADD_FAILURE() << "a task still holds the application after the test";
    return;  // leave the logger to the record rather than race a live task
  }
  // The log sink is cleared only once the app is gone, so no task still logs into the record while
  // the events are checked.
  core::setLogSink(nullptr);
  // Any VIOLATION event recorded by the fakes fails the test here, each reported with its own
  // text.
  for (const auto& event : record->events()) {
    EXPECT_FALSE(event.starts_with("VIOLATION")) << event;
  }
}

}  // namespace brevane::test
