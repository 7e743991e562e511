// The Qt shell under the offscreen platform: dispatch, dialogs, menu entries,
// the application-started event, quitting and the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/task.h"
#include "shell/qt/application.h"
#include "shell/qt/menu.h"
#include "shell/qt/web_window.h"

namespace brevane::shell::qt {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds (or a generous limit passes, which
// the caller's assertion then reports).
template <typename Pred>
bool processUntil(Pred done, std::chrono::seconds limit = 20s) {
  // The deadline is fixed once. Each pass runs events for at most 10 ms, so a predicate that never
  // holds returns false about `limit` after the call.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Each test gets a fresh QtApp over the one QApplication made in main.
class QtShellTest : public ::testing::Test {
 protected:
  std::shared_ptr<QtApp> app = std::make_shared<QtApp>(ApplicationOptions{.name = "Brevane"});
};

// Four tasks each queue 200 items. Items from different threads may interleave, but for each
// thread the sequence numbers must arrive as 0, 1, 2, and so on, and every item must have run on
// the main thread.
TEST_F(QtShellTest, DispatchRunsOnTheMainThreadInOrderPerSender) {
  constexpr int kThreads = 4, kItems = 200;
  struct Seen {
    int thread, seq;
    bool onMain;
  };
  std::vector<Seen> seen;  // touched by dispatched work only, on the main thread
  // Counts the tasks that finished queueing. The wait needs both this count and all 800 items.
  std::atomic<int> sent{0};
  for (int t = 0; t < kThreads; ++t) {
    core::startTask([&, t] {
      for (int i = 0; i < kItems; ++i) app->dispatch([&, t, i] { seen.push_back({t, i, app->onMainThread()}); });
      ++sent;
    });
  }
  ASSERT_TRUE(processUntil([&] { return sent == kThreads && seen.size() == size_t(kThreads * kItems); }));
  std::vector<int> next(kThreads, 0);
  for (const auto& s : seen) {
    EXPECT_TRUE(s.onMain);
    // next[t] is the number expected next from thread t. For example, a thread-2 item with seq 5
    // passes only after thread 2's items 0 to 4 were seen.
    EXPECT_EQ(s.seq, next[s.thread]++) << "thread " << s.thread;
  }
}

TEST_F(QtShellTest, DispatchOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  // On the main thread dispatch runs the work inline, so `ran` is set without processing any
  // events.
  app->dispatch([&] { ran = true; });
  EXPECT_TRUE(ran);
  // A waiting dispatch from work already on the main thread must not wait for itself.
  std::vector<std::string> order;
  app->dispatch([&] {
    order.push_back("outer");
    app->dispatchWait([&] { order.push_back("inner"); });
    order.push_back("after");
  });
  // "inner" before "after" shows the waiting dispatch ran inline inside the outer work rather than
  // being queued behind it.
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "after"}));
}

TEST_F(QtShellTest, DispatchWaitFromATaskReturnsAfterTheWorkRan) {
  // Both the task and the main thread push to `order`, so every push holds the mutex.
  std::mutex mu;
  std::vector<std::string> order;
  std::atomic<bool> finished{false};
  core::startTask([&] {
    app->dispatch([&] {
      std::lock_guard l(mu);
      order.push_back("queued earlier");
    });
    app->dispatchWait([&] {
      std::lock_guard l(mu);
      order.push_back(app->onMainThread() ? "work on main" : "work elsewhere");
    });
    {
      std::lock_guard l(mu);
      order.push_back("task resumed");
    }
    finished = true;
  });
  // The dispatched work runs while this loop processes events; the task is blocked in dispatchWait
  // until then.
  ASSERT_TRUE(processUntil([&] { return finished.load(); }));
  std::lock_guard l(mu);
  EXPECT_EQ(order, (std::vector<std::string>{"queued earlier", "work on main", "task resumed"}));
}

TEST_F(QtShellTest, FailureInDispatchedWorkEndsTheProcessWithStatusOne) {
  // The block runs in a child process. Dispatch from the main thread runs the throwing work
  // inline, so exit(0) is reached only if dispatch returned normally.
  EXPECT_EXIT(
      {
        auto doomed = std::make_shared<QtApp>(ApplicationOptions{});
        doomed->dispatch([] { throw std::runtime_error("boom"); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "dispatched work failed: boom");
}

// Presses `key` in the next modal dialog, after recording its buttons from left to right.
void answerNextDialog(Qt::Key key, QStringList* labels = nullptr, QString* title = nullptr) {
  // The zero timer fires when the dialog's modal loop processes events. If no message box is
  // active yet, it re-arms itself for the next pass.
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      answerNextDialog(key, labels, title);  // not shown yet
      return;
    }
    auto buttons = box->findChildren<QPushButton*>();
    // Sorted by x so the labels list the buttons as laid out, from left to right.
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    if (labels)
      for (auto* b : buttons) labels->push_back(b->text());
    if (title) *title = box->windowTitle();
    // The key goes to the focused widget, or to the box if nothing has focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : box;
    QTest::keyClick(target, key);
  });
}

TEST_F(QtShellTest, QuestionDialogAnswersByReturnAndEscape) {
  struct Case {
    Qt::Key key;
    std::string pressed;
  };
  // Return must press the button marked default (second field) and Escape the one marked cancel
  // (third field).
  for (const Case& c : {Case{Qt::Key_Return, "Yes"}, Case{Qt::Key_Escape, "No"}}) {
    std::string clicked;
    Dialog dialog{DialogKind::Question,
                  "退出 Brevane",
                  "是否关闭后台程序？",
                  {{"Yes", true, false, [&] { clicked = "Yes"; }}, {"No", false, true, [&] { clicked = "No"; }}}};
    QStringList labels;
    QString title;
    // Armed before showDialog, since showDialog blocks in its modal loop until it is answered.
    answerNextDialog(c.key, &labels, &title);
    app->showDialog(dialog);
    // The pressed button's callback has run when showDialog returns.
    EXPECT_EQ(clicked, c.pressed);
    EXPECT_EQ(labels, (QStringList{"Yes", "No"}));
    EXPECT_EQ(title.toStdString(), "退出 Brevane");
  }
}

TEST_F(QtShellTest, DialogWithoutButtonsHasOneAcknowledgement) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    QStringList labels;
    answerNextDialog(key, &labels);
    // An error dialog with an empty button list still shows exactly one button, and either key
    // closes it.
    app->showDialog({DialogKind::Error, "打开 Brevane 失败", "<b>not markup</b>", {}});
    EXPECT_EQ(labels.size(), 1);
  }
}

TEST_F(QtShellTest, DialogFromATaskThroughAWaitingDispatch) {
  std::atomic<bool> finished{false};
  std::string clicked;  // written on the main thread before the task resumes
  core::startTask([&] {
    // The task resumes only after the dialog, shown on the main thread, has been answered.
    app->dispatchWait([&] {
      app->showDialog({DialogKind::Question, "更新", "?", {{"Yes", true, false, [&] { clicked = "Yes"; }}}});
    });
    finished = true;
  });
  // Armed after the task starts; it keeps re-arming until the task's dialog is up during
  // processUntil.
  answerNextDialog(Qt::Key_Return);
  ASSERT_TRUE(processUntil([&] { return finished.load(); }));
  EXPECT_EQ(clicked, "Yes");
}

// State set before native() builds the QMenu must appear in it, and later changes must reach the
// same actions.
TEST_F(QtShellTest, MenuEntriesKeepStateSetBeforeTheMenuIsBuilt) {
  Menu menu(*app);
  auto open = menu.appendEntry("打开");
  auto update = menu.appendEntry("更新新版本");
  update->setHidden(true);
  menu.appendSeparator();
  auto quit = menu.appendEntry("退出");
  quit->setEnabled(false);

  QMenu* native = menu.native();
  const auto actions = native->actions();
  // Three entries and one separator.
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[0]->text().toStdString(), "打开");
  EXPECT_FALSE(actions[1]->isVisible());
  EXPECT_TRUE(actions[2]->isSeparator());
  EXPECT_FALSE(actions[3]->isEnabled());

  open->setLabel("初始化中");
  update->setHidden(false);
  quit->setEnabled(true);
  // `actions` was copied before the changes, so these checks see the same QAction objects updated
  // in place.
  EXPECT_EQ(actions[0]->text().toStdString(), "初始化中");
  EXPECT_TRUE(actions[1]->isVisible());
  EXPECT_TRUE(actions[3]->isEnabled());
  EXPECT_EQ(open->label(), "初始化中");
  EXPECT_FALSE(update->hidden());
}

TEST_F(QtShellTest, MenuCallbacksRunOnATaskOfTheirOwn) {
  Menu menu(*app);
  auto open = menu.appendEntry("打开");
  std::atomic<int> calls{0};
  std::atomic<bool> onMain{false};
  open->setOnClick([&] {
    // Once any call runs on the main thread, onMain stays true.
    onMain = onMain || app->onMainThread();
    ++calls;
  });
  // Two triggers give two calls, each on a task rather than the main thread.
  menu.native()->actions()[0]->trigger();
  menu.native()->actions()[0]->trigger();
  ASSERT_TRUE(processUntil([&] { return calls == 2; }));
  EXPECT_FALSE(onMain);
}

TEST_F(QtShellTest, StartedEventRaisedOnceOnATaskThenQuitEndsTheLoop) {
  std::atomic<int> started{0};
  std::atomic<bool> startedOnMain{false};
  app->onStarted([&] {
    startedOnMain = app->onMainThread();
    ++started;
    app->quit();  // from a task: reaches the main thread by dispatch
  });
  // Taken before run() so the test can see it go from not done to done.
  const core::Context ctx = app->context();
  EXPECT_FALSE(ctx.done());
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(startedOnMain);
  EXPECT_TRUE(ctx.done());
}

TEST_F(QtShellTest, QuitCancelsTheContextBeforeTheLoopEnds) {
  bool cancelledWhenLoopEnded = false;
  QObject guard;
  // The connection is tied to `guard` and ends with the test. The handler records whether the
  // context was cancelled when the loop ended.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &guard,
                   [&] { cancelledWhenLoopEnded = app->context().done(); });
  QTimer::singleShot(0, [&] { app->quit(); });
  EXPECT_EQ(app->run(), 0);
  EXPECT_TRUE(cancelledWhenLoopEnded);
}

TEST(WebWindowTest, StartsHiddenAndCentredAndCloseOnlyHides) {
  // webView is false, so no web engine is involved.
  WebWindow window({.title = "Brevane",
                    .width = 1000,
                    .height = 720,
                    .hidden = true,
                    .url = "http://127.0.0.1:9/",
                    .background = QColor(6, 7, 15),
                    .webView = false});
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.hiddenState());
  EXPECT_EQ(window.windowTitle().toStdString(), "Brevane");
  EXPECT_EQ(window.size(), QSize(1000, 720));
  // The window is centred on the primary screen's available area.
  EXPECT_EQ(window.geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(6, 7, 15));

  // Two rounds show that the window can be shown again after a refused close, at the same size.
  for (int round = 0; round < 2; ++round) {
    window.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.hiddenState());
    EXPECT_FALSE(window.close());  // refused: the window stays
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.hiddenState());
    EXPECT_EQ(window.size(), QSize(1000, 720));
  }
}

TEST(WebWindowTest, WebEngineComesWithTheFirstShowAndSleepsWhileHidden) {
  WebWindow window({.title = "Brevane",
                    .width = 400,
                    .height = 300,
                    .url = "about:blank",
                    .background = QColor(6, 7, 15),
                    .webViewModule = BREVANE_WEBVIEW_MODULE});
  EXPECT_EQ(window.view(), nullptr);
  window.show();
  ASSERT_NE(window.view(), nullptr);
  QWidget* view = window.view();
  window.close();
  // The page is frozen some time after close, so the test waits for it.
  ASSERT_TRUE(processUntil([&] { return window.pageFrozen(); }));
  window.show();
  EXPECT_EQ(window.view(), view);  // the same page, not a new one
  EXPECT_FALSE(window.pageFrozen());
  window.close();
}

}  // namespace
}  // namespace brevane::shell::qt

int main(int argc, char** argv) {
  // Set before QApplication is constructed, which is when the platform is chosen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The web engine refuses to run as root with its sandbox; tests only.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // Qt WebEngine needs this attribute set before the QApplication is created.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  // Tests close windows, and this keeps that from ending the application.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  // The threadsafe style re-runs the test binary for a death test instead of forking a process
  // whose Qt threads are already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
