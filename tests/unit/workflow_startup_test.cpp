/*
 * Tests the start-up handler and its workers against the fake shell. The handler prepares the
 * service by checking installation and running state, installing or starting it as needed. Only
 * after a successful preparation does it refresh the update entry's visibility. A failed
 * preparation is logged under "initialize Brevane on client startup: " and shown in one error
 * dialog, while a failed refresh is only logged. During installation the Open and Quit entries
 * show an initialising state, then get back what they showed when the handler was built. Rows
 * compare ordered task and main events, and further tests call prepareBrevane,
 * startInstalledBrevane and refreshBrevaneUpdateAvailability directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bus/brevane.h"
#include "lib/startup.h"
#include "lib/update.h"
#include "tests/support/fake_shell.h"

namespace brevane::lib {
namespace {

using test::FakeService;
using test::FakeShell;
using ::testing::ElementsAreArray;

const core::Error kBoom("boom");

// The main events of a failed preparation: its error dialog, then its closing by the queued press.
std::vector<std::string> failureUI(const std::string& error) {
  return {test::dialogEvent(shell::DialogKind::Error, "Brevane 初始化失败", "无法检测、安装或启动 Brevane：\n" + error),
          "closed Brevane 初始化失败"};
}

// a is taken by value, so the caller's list stays unchanged.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The menu events of switching the initialising state on; kInitialisingOff restores the label and
// both enabled flags in the same order.
const std::vector<std::string> kInitialisingOn = {"Open.label=初始化中", "Open.enabled=false", "Quit.enabled=false"};
const std::vector<std::string> kInitialisingOff = {"Open.label=打开", "Open.enabled=true", "Quit.enabled=true"};
const std::vector<std::string> kInitialisingOnOff = concat(kInitialisingOn, kInitialisingOff);

struct StartupCase {
  const char* name;
  // Rows only change the service, so setup receives it directly.
  void (*setup)(FakeService&);
  std::vector<std::string> task;  // calls and log lines, in order
  std::vector<std::string> main;  // menu changes and dialogs, in order
};
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupHandlerTest : public ::testing::TestWithParam<StartupCase> {};

// One application-started event, run to its end; the failure dialog, if
// any, is acknowledged.
TEST_P(StartupHandlerTest, RunsToTheEnd) {
  const StartupCase& c = GetParam();
  FakeShell shell;
  c.setup(*shell.service);
  // Queued before the trigger so a failure dialog is acknowledged and closed.
  shell.app->answer(test::DialogAnswer::pressDefault());
  Handler handler = NewBrevaneStartupHandler(shell.app, shell.openEntry, shell.updateEntry, shell.quitEntry,
                                             shell.service->operations());
  handler();
  ASSERT_TRUE(shell.record->waitForWorkflow(c.task, c.main));
  handler();  // a later event does nothing, also after a failure
  handler = nullptr;
  shell.finish();

  EXPECT_THAT(shell.record->taskEvents(), ElementsAreArray(c.task));
  EXPECT_THAT(shell.record->mainEvents(), ElementsAreArray(c.main));
}

const std::string kPrep = "log initialize Brevane on client startup: ";

// Menu events other than the update entry appear only when install runs. After an installation the
// service is started without another running check.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartupHandlerTest,
    ::testing::Values(StartupCase{"InstalledAndRunning",
                                  [](FakeService&) {},
                                  {"call installed", "call running", "call checkUpdate"},
                                  {"Update.hidden=true"}},
                      StartupCase{"InstalledNotRunningIsStarted",
                                  [](FakeService& s) { s.setFlag("running", false); },
                                  {"call installed", "call running", "call start", "call checkUpdate"},
                                  {"Update.hidden=true"}},
                      StartupCase{"MissingIsInstalledAndStartedWithoutAskingAgain",
                                  [](FakeService& s) { s.setFlag("installed", false); },
                                  {"call installed", "call install", "call start", "call checkUpdate"},
                                  concat(kInitialisingOnOff, {"Update.hidden=true"})},
                      StartupCase{"UpdateAvailableShowsTheEntry",
                                  [](FakeService& s) { s.setVersions("1.0.0", "1.1.0"); },
                                  {"call installed", "call running", "call checkUpdate"},
                                  {"Update.hidden=false"}},
                      StartupCase{"FailedRefreshIsOnlyLogged",
                                  [](FakeService& s) { s.fail("checkUpdate", kBoom); },
                                  {"call installed", "call running", "call checkUpdate",
                                   "log check Brevane update on client startup: boom"},
                                  {}},
                      StartupCase{"InstallationCheckFails",
                                  [](FakeService& s) { s.fail("installed", kBoom); },
                                  {"call installed", kPrep + "detect Brevane installation: boom"},
                                  failureUI("detect Brevane installation: boom")},
                      StartupCase{"RunningCheckFails",
                                  [](FakeService& s) { s.fail("running", kBoom); },
                                  {"call installed", "call running", kPrep + "check Brevane running status: boom"},
                                  failureUI("check Brevane running status: boom")},
                      StartupCase{"StartOfInstalledFails",
                                  [](FakeService& s) {
                                    // Installed but stopped, and its start fails.
                                    s.setFlag("running", false);
                                    s.fail("start", kBoom);
                                  },
                                  {"call installed", "call running", "call start", kPrep + "start Brevane: boom"},
                                  failureUI("start Brevane: boom")},
                      // The menu is restored before the failure dialog.
                      StartupCase{"InstallationFails",
                                  [](FakeService& s) {
                                    // Missing service whose installation fails, after the
                                    // initialising state is already on.
                                    s.setFlag("installed", false);
                                    s.fail("install", kBoom);
                                  },
                                  {"call installed", "call install", kPrep + "install Brevane: boom"},
                                  concat(kInitialisingOnOff, failureUI("install Brevane: boom"))},
                      StartupCase{"StartAfterInstallationFails",
                                  [](FakeService& s) {
                                    s.setFlag("installed", false);
                                    // Install succeeds but the start afterwards reports not
                                    // installed.
                                    s.fail("start", bus::notInstalledError());
                                  },
                                  {"call installed", "call install", "call start",
                                   kPrep + "start Brevane: Brevane is not installed"},
                                  concat(kInitialisingOnOff, failureUI("start Brevane: Brevane is not installed"))}),
    [](const auto& info) { return std::string(info.param.name); });

// While the service is installed the menu shows the initialising state; it
// is restored only after the start.
TEST(StartupHandler, MenuIsInitialisingDuringInstallationAndStart) {
  FakeShell shell;
  shell.service->setFlag("installed", false);
  // Holding start keeps the initialising state visible after install has finished.
  shell.service->hold("start");
  Handler handler = NewBrevaneStartupHandler(shell.app, shell.openEntry, shell.updateEntry, shell.quitEntry,
                                             shell.service->operations());
  handler();
  ASSERT_TRUE(shell.record->waitFor("call start"));
  // Quit.enabled=false is the last on-switch event, so the entries can be read after it.
  ASSERT_TRUE(shell.record->waitFor("Quit.enabled=false"));
  EXPECT_EQ(shell.openEntry->label(), "初始化中");
  EXPECT_FALSE(shell.openEntry->enabled());
  EXPECT_FALSE(shell.quitEntry->enabled());
  // The off-switch has not started while start is held.
  EXPECT_EQ(shell.record->count("Open.label=打开"), 0);
  shell.service->release("start");
  // Update.hidden=true follows the off-switch, so the entries are restored once it appears.
  ASSERT_TRUE(shell.record->waitFor("Update.hidden=true"));
  EXPECT_EQ(shell.openEntry->label(), "打开");
  EXPECT_TRUE(shell.openEntry->enabled());
  EXPECT_TRUE(shell.quitEntry->enabled());
}

// Switching the initialising state off writes back what the entries showed
// when the handler was built, not what they show later.
TEST(StartupHandler, RestoresTheStateSavedWhenBuilt) {
  FakeShell shell;
  shell.service->setFlag("installed", false);
  shell.service->fail("install", kBoom);
  // An Open entry whose label and disabled state differ from the usual, saved when the handler is
  // built.
  auto open = shell.app->newEntry("Open", "Öffnen", /*enabled=*/false);
  Handler handler =
      NewBrevaneStartupHandler(shell.app, open, shell.updateEntry, shell.quitEntry, shell.service->operations());
  // Changed on the main thread after the build but before the trigger; the off-switch must
  // overwrite it with the saved label.
  shell.app->dispatchWait([&] { open->setLabel("changed"); });
  handler();
  // The failed install switches the state off, and Quit.enabled=true is its last event.
  ASSERT_TRUE(shell.record->waitFor("Quit.enabled=true"));
  EXPECT_EQ(open->label(), "Öffnen");
  EXPECT_FALSE(open->enabled());
}

TEST(StartupWorkers, ErrorsKeepTheirCause) {
  FakeShell shell;
  shell.service->setFlag("installed", false);
  // The installation fails with notInstalledError, so the wrapped error must still match it
  // through is().
  shell.service->fail("install", bus::notInstalledError());
  const ServiceOperations ops = shell.service->operations();
  std::vector<bool> switches;
  const core::Error err = prepareBrevane(core::Context::background(), ops.installed, ops.running, ops.install,
                                         ops.start, [&](bool on) { switches.push_back(on); });
  EXPECT_EQ(err.message(), "install Brevane: Brevane is not installed");
  EXPECT_TRUE(core::is(err, bus::notInstalledError()));
  // Switched on before install and off afterwards, even though install failed.
  EXPECT_EQ(switches, (std::vector<bool>{true, false}));

  // Installed is still false, so the result is not handled and carries no error.
  auto [handled, startErr] = startInstalledBrevane(core::Context::background(), ops.installed, ops.running, ops.start);
  EXPECT_FALSE(handled);
  EXPECT_FALSE(startErr);

  shell.service->fail("installed", kBoom);
  // A failed installation check is returned as an error matching kBoom and is not handled.
  auto failed = startInstalledBrevane(core::Context::background(), ops.installed, ops.running, ops.start);
  EXPECT_FALSE(failed.handled);
  EXPECT_TRUE(core::is(failed.error, kBoom));
}

TEST(RefreshUpdateAvailability, PassesTheFlagOrTheErrorUnchanged) {
  bool applied = false;
  bool available = false;
  auto apply = [&](bool flag) {
    applied = true;
    available = flag;
  };
  const core::Error err = refreshBrevaneUpdateAvailability(
      core::Context::background(),
      [](const core::Context&) -> std::expected<bus::BrevaneUpdateCheck, core::Error> {
        return std::unexpected(kBoom);
      },
      apply);
  // sameAs rather than is: the check's error comes back without any wrapping.
  EXPECT_TRUE(err.sameAs(kBoom));
  EXPECT_FALSE(applied);

  // A check result with its flag true is passed to apply as is, and no error is returned.
  EXPECT_FALSE(refreshBrevaneUpdateAvailability(
      core::Context::background(),
      [](const core::Context&) -> std::expected<bus::BrevaneUpdateCheck, core::Error> {
        return bus::BrevaneUpdateCheck{"1", "2", true};
      },
      apply));
  EXPECT_TRUE(applied);
  EXPECT_TRUE(available);
}

}  // namespace
}  // namespace brevane::lib
