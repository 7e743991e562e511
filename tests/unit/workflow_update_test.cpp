/*
 * Tests the update workflow built by NewBrevaneUpdateHandler against a FakeShell, which records
 * service calls and logs as task events and dialogs, button presses, closes and entry visibility
 * as main events. Each table row sets up the fake service, queues dialog answers, clicks once and
 * compares both recorded sequences exactly. The remaining tests click again at chosen points of a
 * first run and check whether that click starts a second check. This shows when the handler's
 * re-entry guard is released and when a click is ignored.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bus/brevane.h"
#include "lib/update.h"
#include "tests/support/fake_shell.h"

namespace brevane::lib {
namespace {

using test::DialogAnswer;
using test::FakeShell;
using ::testing::ElementsAreArray;

// The one injected failure; its message "boom" is what the expected log lines and error dialogs
// end with.
const core::Error kBoom("boom");

// The question event expected when an update is offered; the latest version is spliced into the
// message, so each row passes the version it set up.
std::string updateQuestion(const std::string& latest) {
  return test::questionEvent("发现新版本", "发现 Brevane 新版本 " + latest + "，是否进行更新？");
}
const std::string kRestartQuestion = test::questionEvent("更新完成", "更新完成，需要重启程序，是否重启？");
// The error dialog expected when checkUpdate fails with kBoom: the error message follows a newline
// after the fixed text.
const std::string kCheckFailed =
    test::dialogEvent(shell::DialogKind::Error, "检测更新失败", "无法检测 Brevane 更新：\nboom");

// Expected main-thread events for a question answered with one button, for example answered(q,
// "T", "No") gives {q, "pressed No", "closed T"}.
std::vector<std::string> answered(const std::string& question, const std::string& title, const std::string& button) {
  return {question, "pressed " + button, "closed " + title};
}

// Flattens the parts in order so a row can chain several dialog sequences into one expected list.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// setup runs before the handler is built, answers are consumed in order by the dialogs that
// appear, and task and main are the complete expected event lists.
struct UpdateCase {
  const char* name;
  void (*setup)(FakeShell&);
  std::vector<DialogAnswer> answers;
  std::vector<std::string> task;
  std::vector<std::string> main;
};
// Lets gtest print only the row name when a parameterised case fails.
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class UpdateHandlerTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateHandlerTest, RunsToTheEnd) {
  const UpdateCase& c = GetParam();
  FakeShell shell;
  c.setup(shell);
  // Answers are queued before the click, so each dialog the workflow opens takes the next one.
  for (const auto& answer : c.answers) shell.app->answer(answer);
  Handler handler = NewBrevaneUpdateHandler(shell.app, shell.updateEntry, shell.service->operations());
  handler();
  // Waits until both records reach their expected sequences; on a timeout the test stops here.
  ASSERT_TRUE(shell.record->waitForWorkflow(c.task, c.main));
  // The exact comparisons below run after the handler is dropped and the shell finished, so
  // trailing extra events fail the row as well as missing ones.
  handler = nullptr;
  shell.finish();
  EXPECT_THAT(shell.record->taskEvents(), ElementsAreArray(c.task));
  EXPECT_THAT(shell.record->mainEvents(), ElementsAreArray(c.main));
}

// Return presses the default button, which in the rows is "Yes" on a question; Escape presses
// cancel, which is recorded as "No".
const DialogAnswer kReturn = DialogAnswer::pressDefault();
const DialogAnswer kEscape = DialogAnswer::pressCancel();

INSTANTIATE_TEST_SUITE_P(
    Rows, UpdateHandlerTest,
    ::testing::Values(
        UpdateCase{"CheckFails",
                   [](FakeShell& s) { s.service->fail("checkUpdate", kBoom); },
                   {kReturn},
                   {"call checkUpdate", "log check Brevane update: boom"},
                   {kCheckFailed, "closed 检测更新失败"}},
        UpdateCase{"NotInstalledAnyMore",
                   [](FakeShell& s) { s.service->fail("checkUpdate", bus::notInstalledError()); },
                   {kReturn},
                   {"call checkUpdate", "log check Brevane update: Brevane is not installed"},
                   {test::dialogEvent(shell::DialogKind::Error, "检测更新失败",
                                      "无法检测 Brevane 更新：\nBrevane is not installed"),
                    "closed 检测更新失败"}},
        // The entry is hidden before the dialog.
        UpdateCase{"UpToDate",
                   [](FakeShell& s) { s.service->setVersions("1.2.0", "1.2.0"); },
                   {kReturn},
                   {"call checkUpdate"},
                   {"Update.hidden=true",
                    test::dialogEvent(shell::DialogKind::Information, "检测更新", "当前已经是最新版本：1.2.0"),
                    "closed 检测更新"}},
        UpdateCase{"AnswerNo",
                   [](FakeShell& s) { s.service->setVersions("1.2.0", "1.3.0"); },
                   {DialogAnswer::press("No")},
                   {"call checkUpdate"},
                   answered(updateQuestion("1.3.0"), "发现新版本", "No")},
        UpdateCase{"OlderLatestIsOfferedAndEscapeDeclines",
                   [](FakeShell& s) { s.service->setVersions("2.0.0", "1.9.0-rc"); },
                   {kEscape},
                   {"call checkUpdate"},
                   answered(updateQuestion("1.9.0-rc"), "发现新版本", "No")},
        UpdateCase{"UpdateFails",
                   [](FakeShell& s) {
                     // A Return answers Yes, and the failed update then shows an error that the
                     // second Return closes; the entry is never hidden here.
                     s.service->setVersions("1.2.0", "1.3.0");
                     s.service->fail("update", kBoom);
                   },
                   {kReturn, kReturn},
                   {"call checkUpdate", "call update", "log update Brevane: boom"},
                   concat({answered(updateQuestion("1.3.0"), "发现新版本", "Yes"),
                           {test::dialogEvent(shell::DialogKind::Error, "更新失败", "Brevane 更新失败：\nboom"),
                            "closed 更新失败"}})},
        UpdateCase{"UpdatedRestartDeclined",
                   [](FakeShell& s) { s.service->setVersions("1.2.0", "1.3.0"); },
                   {kReturn, DialogAnswer::press("No")},
                   {"call checkUpdate", "call update"},
                   concat({answered(updateQuestion("1.3.0"), "发现新版本", "Yes"), {"Update.hidden=true"},
                           answered(kRestartQuestion, "更新完成", "No")})},
        UpdateCase{"UpdatedAndRestarted",
                   [](FakeShell& s) { s.service->setVersions("1.2.0", "1.3.0"); },
                   {kReturn, kReturn},
                   {"call checkUpdate", "call update", "call restart"},
                   concat({answered(updateQuestion("1.3.0"), "发现新版本", "Yes"), {"Update.hidden=true"},
                           answered(kRestartQuestion, "更新完成", "Yes")})},
        UpdateCase{"RestartFails",
                   [](FakeShell& s) {
                     // Three answers are needed: Yes to the update, Yes to the restart, then
                     // closing the restart error.
                     s.service->setVersions("1.2.0", "1.3.0");
                     s.service->fail("restart", kBoom);
                   },
                   {kReturn, kReturn, kReturn},
                   {"call checkUpdate", "call update", "call restart", "log restart Brevane after update: boom"},
                   concat({answered(updateQuestion("1.3.0"), "发现新版本", "Yes"), {"Update.hidden=true"},
                           answered(kRestartQuestion, "更新完成", "Yes"),
                           {test::dialogEvent(shell::DialogKind::Error, "重启失败", "Brevane 重启失败：\nboom"),
                            "closed 重启失败"}})}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the guard is free again. Each case starts a first action, brings it
// to a point, clicks again and says whether that click starts a second check.
TEST(UpdateHandler, GuardIsFreeBeforeACheckFailureIsLogged) {
  // checkUpdate always fails, so the second click's check also logs; the exchange makes the hook
  // click only on the first log.
  FakeShell shell;
  shell.service->fail("checkUpdate", kBoom);
  Handler handler = NewBrevaneUpdateHandler(shell.app, shell.updateEntry, shell.service->operations());
  // Shared and atomic because the hook holds its own copy and may run off the test thread.
  auto clicked = std::make_shared<std::atomic<bool>>(false);
  shell.onLog("check Brevane update: boom", [clicked, handler] {
    if (!clicked->exchange(true)) handler();
  });
  handler();
  // A second "call checkUpdate" proves the guard was already free when the failure was logged.
  ASSERT_TRUE(shell.record->waitFor("call checkUpdate", 2));
}

TEST(UpdateHandler, GuardIsFreeWhileTheUpToDateDialogShows) {
  // With no versions set, installed and latest are both 1.0.0, so the check ends in the up-to-date
  // dialog.
  FakeShell shell;
  Handler handler = NewBrevaneUpdateHandler(shell.app, shell.updateEntry, shell.service->operations());
  handler();
  const std::string dialog = test::dialogEvent(shell::DialogKind::Information, "检测更新", "当前已经是最新版本：1.0.0");
  ASSERT_TRUE(shell.record->waitFor(dialog));
  handler();
  ASSERT_TRUE(shell.record->waitFor(dialog, 2));  // shown over the first, which is still open
  // No answers were queued, so neither dialog has been closed while the second click went through.
  EXPECT_EQ(shell.record->count("closed 检测更新"), 0);
}

TEST(UpdateHandler, GuardIsHeldWhileAskingAndUntilTheUpdateFailureIsDismissed) {
  FakeShell shell;
  shell.service->setVersions("1.2.0", "1.3.0");
  shell.service->fail("update", kBoom);
  // Makes the entry visible first, so the check below shows that a failed update leaves it
  // visible.
  shell.app->dispatchWait([&] { shell.updateEntry->setHidden(false); });  // as the start-up refresh does
  Handler handler = NewBrevaneUpdateHandler(shell.app, shell.updateEntry, shell.service->operations());
  handler();
  ASSERT_TRUE(shell.record->waitFor(updateQuestion("1.3.0")));
  handler();  // asking: ignored
  shell.app->answer(kReturn);
  const std::string failed = test::dialogEvent(shell::DialogKind::Error, "更新失败", "Brevane 更新失败：\nboom");
  ASSERT_TRUE(shell.record->waitFor(failed));
  handler();  // the failure is on screen: ignored
  // Both extra clicks were ignored: only the first click reached checkUpdate.
  EXPECT_EQ(shell.service->calls("checkUpdate"), 1);
  EXPECT_FALSE(shell.updateEntry->hidden());
  shell.app->answer(kReturn);
  ASSERT_TRUE(shell.record->waitFor("closed 更新失败"));
  // The guard may be freed slightly after the close event is recorded, so clicks repeat until one
  // starts the second check.
  ASSERT_TRUE(test::retryUntil([&] {
    handler();
    return shell.service->calls("checkUpdate") == 2;
  }));
}

TEST(UpdateHandler, GuardIsFreeAfterNo) {
  FakeShell shell;
  shell.service->setVersions("1.2.0", "1.3.0");
  shell.app->dispatchWait([&] { shell.updateEntry->setHidden(false); });
  Handler handler = NewBrevaneUpdateHandler(shell.app, shell.updateEntry, shell.service->operations());
  // Escape is queued before the click, so the update question is answered No.
  shell.app->answer(kEscape);
  handler();
  ASSERT_TRUE(shell.record->waitFor("closed 发现新版本"));
  handler();  // the No callback released the guard before the dialog closed
  ASSERT_TRUE(shell.record->waitFor("call checkUpdate", 2));
  EXPECT_FALSE(shell.updateEntry->hidden());
}

}  // namespace
}  // namespace brevane::lib
