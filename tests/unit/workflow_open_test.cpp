/*
 * Tests the Open handler against the fake shell. Each row sets up the fake service or application,
 * triggers the handler once, and compares two ordered event lists: task events (service calls,
 * browser opens, log lines) and main events (dialogs). A failed step is logged under the prefix
 * "start and open Brevane: " and shown in one error dialog, which the queued default press closes.
 * Two further tests check that the guard frees before that dialog is dismissed, and call the
 * worker startAndOpenBrevane directly to check that its errors keep their cause.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bus/brevane.h"
#include "lib/open.h"
#include "tests/support/fake_shell.h"

namespace brevane::lib {
namespace {

using test::FakeShell;
using ::testing::ElementsAreArray;

const core::Error kBoom("boom");
const std::string kURL = "http://127.0.0.1:8080";

// The main events of a failed open: the error dialog, whose text ends with the wrapped error, then
// its closing by the queued press.
std::vector<std::string> failure(const std::string& error) {
  return {test::dialogEvent(shell::DialogKind::Error, "打开 Brevane 失败", "无法启动或打开 Brevane：\n" + error),
          "closed 打开 Brevane 失败"};
}

// task and main are the complete expected lists; an empty main means no dialog appeared.
struct OpenCase {
  const char* name;
  void (*setup)(FakeShell&);
  std::vector<std::string> task;
  std::vector<std::string> main;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenHandlerTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenHandlerTest, RunsToTheEnd) {
  const OpenCase& c = GetParam();
  FakeShell shell;
  c.setup(shell);
  // Queued before the trigger, so a failure dialog is acknowledged and produces the "closed" event
  // expected by failure().
  shell.app->answer(test::DialogAnswer::pressDefault());
  Handler handler = NewBrevaneOpenHandler(shell.app, shell.service->operations());
  handler();
  // After both lists are reached, finish() drains the tasks so any extra late event shows up in
  // the exact comparisons below.
  ASSERT_TRUE(shell.record->waitForWorkflow(c.task, c.main));
  handler = nullptr;
  shell.finish();
  EXPECT_THAT(shell.record->taskEvents(), ElementsAreArray(c.task));
  EXPECT_THAT(shell.record->mainEvents(), ElementsAreArray(c.main));
}

const std::string kLog = "log start and open Brevane: ";

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenHandlerTest,
    ::testing::Values(OpenCase{"Running", [](FakeShell&) {}, {"call running", "call url", "open " + kURL}, {}},
                      // The address is resolved after the start, and the status is not asked again.
                      OpenCase{"StoppedIsStarted",
                               [](FakeShell& s) {
                                 // A stopped service is started first.
                                 s.service->setFlag("running", false);
                                 // An address different from kURL shows that the opened URL comes
                                 // from the url call.
                                 s.service->setURL("http://10.0.0.7:9000/");
                               },
                               {"call running", "call start", "call url", "open http://10.0.0.7:9000/"},
                               {}},
                      OpenCase{"RunningCheckFails",
                               [](FakeShell& s) { s.service->fail("running", kBoom); },
                               {"call running", kLog + "check Brevane running status: boom"},
                               failure("check Brevane running status: boom")},
                      OpenCase{"NotInstalled",
                               [](FakeShell& s) {
                                 s.service->setFlag("running", false);
                                 // Start fails with the bus's not-installed error, whose text
                                 // appears in both the log line and the dialog.
                                 s.service->fail("start", bus::notInstalledError());
                               },
                               {"call running", "call start", kLog + "start Brevane: Brevane is not installed"},
                               failure("start Brevane: Brevane is not installed")},
                      OpenCase{"OpenerCannotStart",
                               [](FakeShell& s) { s.app->setOpenError(core::Error("exec: \"xdg-open\": not found")); },
                               {"call running", "call url", "open " + kURL,
                                kLog + "open Brevane URL: exec: \"xdg-open\": not found"},
                               failure("open Brevane URL: exec: \"xdg-open\": not found")}),
    [](const auto& info) { return std::string(info.param.name); });

// The guard is free again once the failure dialog has been queued: a new
// action runs while the dialog is still on screen, and it resolves the
// address afresh.
TEST(OpenHandler, GuardDoesNotWaitForTheDialog) {
  FakeShell shell;
  // The first action ends in the error dialog, and no answer is queued to dismiss it.
  shell.app->setOpenError(kBoom);
  Handler handler = NewBrevaneOpenHandler(shell.app, shell.service->operations());
  handler();
  const std::string dialog = test::dialogEvent(shell::DialogKind::Error, "打开 Brevane 失败",
                                               "无法启动或打开 Brevane：\nopen Brevane URL: boom");
  ASSERT_TRUE(shell.record->waitFor(dialog));
  // Clearing the error and changing the address lets the second action succeed, and shows that it
  // read the new URL.
  shell.app->setOpenError({});
  shell.service->setURL("http://127.0.0.1:9999");
  // No event marks the release, the task's last step: try until a second action runs.
  ASSERT_TRUE(test::retryUntil([&] {
    handler();
    // A second running call means the guard let a new action in.
    return shell.service->calls("running") >= 2;
  }));
  ASSERT_TRUE(shell.record->waitFor("open http://127.0.0.1:9999"));
  EXPECT_EQ(shell.record->count("closed 打开 Brevane 失败"), 0);  // still on screen
}

TEST(OpenWorker, ErrorsKeepTheirCause) {
  // Not running and a failing start: the opener is never reached, and the returned error still
  // matches notInstalledError beneath its wrapping.
  auto notRunning = [](const core::Context&) -> std::expected<bool, core::Error> { return false; };
  auto startFails = [](const core::Context&) { return bus::notInstalledError(); };
  bool opened = false;
  const core::Error err = startAndOpenBrevane(
      core::Context::background(), notRunning, startFails, [] { return kURL; },
      [&](const std::string&) {
        opened = true;
        return core::Error();
      });
  EXPECT_TRUE(core::is(err, bus::notInstalledError()));
  EXPECT_FALSE(opened);

  // A running service skips the start callback. The opener's error gains the "open Brevane URL: "
  // prefix, while is() still finds kBoom beneath it.
  const core::Error openErr = startAndOpenBrevane(
      core::Context::background(), [](const core::Context&) -> std::expected<bool, core::Error> { return true; },
      startFails, [] { return kURL; }, [](const std::string&) { return kBoom; });
  EXPECT_EQ(openErr.message(), "open Brevane URL: boom");
  EXPECT_TRUE(core::is(openErr, kBoom));
}

}  // namespace
}  // namespace brevane::lib
