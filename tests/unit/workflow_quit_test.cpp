/*
 * Tests the Quit handler against the fake shell. Each row sets the service's state, queues an
 * answer for the quit question plus one for a possible error dialog, then compares the ordered
 * task events (service calls, log lines) and main events (dialogs, presses, quitting). A service
 * found not running quits at once. A running service, or a failed check, leads to the question,
 * and Yes stops the service before quitting. A failed stop keeps the client running behind an
 * error dialog. Further tests follow the guard through a failed stop and call the two workers
 * directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lib/quit.h"
#include "tests/support/fake_shell.h"

namespace brevane::lib {
namespace {

using test::DialogAnswer;
using test::FakeShell;
using ::testing::ElementsAreArray;

const core::Error kBoom("boom");
// The quit question as it appears in the main events.
const std::string kQuestion = test::questionEvent("退出 Brevane", "是否关闭后台程序？");
const std::string kStopFailed = test::dialogEvent(shell::DialogKind::Error, "停止 Brevane 失败",
                                                  "Brevane 未能停止，客户端将保持运行：\nstop Brevane: boom");

struct QuitCase {
  const char* name;
  void (*setup)(FakeShell&);
  // std::nullopt means the row expects no question at all.
  std::optional<DialogAnswer> answer;  // to the quit question
  std::vector<std::string> task;
  std::vector<std::string> main;
};
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitHandlerTest : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitHandlerTest, RunsToTheEnd) {
  const QuitCase& c = GetParam();
  FakeShell shell;
  c.setup(shell);
  if (c.answer) shell.app->answer(*c.answer);
  // Queued after the row's answer, so only a dialog that follows the question consumes it.
  shell.app->answer(DialogAnswer::pressDefault());  // acknowledges an error dialog
  Handler handler = NewBrevaneQuitHandler(shell.app, shell.service->operations());
  handler();
  ASSERT_TRUE(shell.record->waitForWorkflow(c.task, c.main));
  handler = nullptr;
  shell.finish();
  EXPECT_THAT(shell.record->taskEvents(), ElementsAreArray(c.task));
  EXPECT_THAT(shell.record->mainEvents(), ElementsAreArray(c.main));
}

// Escape records "pressed No" just as No does. After No, the quit comes before the question's
// window closes. After Yes, the window closes first and the stop runs before quitting.
INSTANTIATE_TEST_SUITE_P(
    Rows, QuitHandlerTest,
    ::testing::Values(
        // Also a service that is not installed: the check says not running.
        QuitCase{"NotRunningQuitsAtOnce",
                 [](FakeShell& s) { s.service->setFlag("running", false); },
                 std::nullopt,
                 {"call running"},
                 {"quit"}},
        QuitCase{"RunningAndNoKeepsTheService",
                 [](FakeShell&) {},
                 DialogAnswer::press("No"),
                 {"call running"},
                 {kQuestion, "pressed No", "quit", "closed 退出 Brevane"}},
        QuitCase{"RunningAndEscapeKeepsTheService",
                 [](FakeShell&) {},
                 DialogAnswer::pressCancel(),
                 {"call running"},
                 {kQuestion, "pressed No", "quit", "closed 退出 Brevane"}},
        QuitCase{"RunningAndReturnStopsThenQuits",
                 [](FakeShell&) {},
                 DialogAnswer::pressDefault(),
                 {"call running", "call stop"},
                 {kQuestion, "pressed Yes", "closed 退出 Brevane", "quit"}},
        QuitCase{"FailedCheckAsksLikeARunningService",
                 [](FakeShell& s) { s.service->fail("running", kBoom); },
                 DialogAnswer::press("No"),
                 {"call running", "log check Brevane before client quit: check Brevane running status: boom"},
                 {kQuestion, "pressed No", "quit", "closed 退出 Brevane"}},
        QuitCase{"FailedStopKeepsTheClientRunning",
                 [](FakeShell& s) { s.service->fail("stop", kBoom); },
                 DialogAnswer::press("Yes"),
                 {"call running", "call stop", "log stop Brevane before client quit: stop Brevane: boom"},
                 {kQuestion, "pressed Yes", "closed 退出 Brevane", kStopFailed, "closed 停止 Brevane 失败"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The guard stays claimed on the way to quitting, and is free again when
// the log line of a failed stop is written, so Quit can be chosen again.
TEST(QuitHandler, GuardIsReleasedOnlyByAFailedStopBeforeItsLogLine) {
  FakeShell shell;
  shell.service->fail("stop", kBoom);
  Handler handler = NewBrevaneQuitHandler(shell.app, shell.service->operations());
  // The log hook triggers the handler from inside the failed stop's log step. That action can only
  // get through if the guard is already free when the line is written.
  shell.onLog("stop Brevane before client quit: stop Brevane: boom", [handler] { handler(); });
  handler();
  ASSERT_TRUE(shell.record->waitFor(kQuestion));
  handler();                                        // asking: ignored
  shell.app->answer(DialogAnswer::pressDefault());  // Yes: stop
  // The error dialog and the second question come in either order: Escape
  // acknowledges the one and answers No to the other.
  shell.app->answer(DialogAnswer::pressCancel());
  // The second Escape covers whichever of the two dialogs comes last.
  shell.app->answer(DialogAnswer::pressCancel());
  ASSERT_TRUE(shell.record->waitFor("quit"));
  EXPECT_EQ(shell.service->calls("running"), 2);  // the first check and the one started by the log hook
  // The question appears once for the first action and once for the action started by the log
  // hook; No to the second one quits.
  EXPECT_EQ(shell.record->count(kQuestion), 2);
}

TEST(QuitWorkers, NeitherQuitNorAskOnAFailedCheck) {
  int quits = 0;
  int asks = 0;
  auto quit = [&] { ++quits; };
  auto ask = [&] { ++asks; };
  // A failed check returns the wrapped error without quitting or asking.
  const core::Error err = decideBrevaneQuit(
      core::Context::background(),
      [](const core::Context&) -> std::expected<bool, core::Error> { return std::unexpected(kBoom); }, quit, ask);
  EXPECT_EQ(err.message(), "check Brevane running status: boom");
  EXPECT_TRUE(core::is(err, kBoom));
  // A failed stop returns its error and never quits.
  const core::Error stopErr = stopBrevaneAndQuit(
      core::Context::background(), [](const core::Context&) { return kBoom; }, quit);
  EXPECT_TRUE(core::is(stopErr, kBoom));
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(asks, 0);
}

}  // namespace
}  // namespace brevane::lib
