// What the four handlers share: one action at a time however many triggers
// come at once, and deadlines from the context each step is meant to use.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lib/open.h"
#include "lib/quit.h"
#include "lib/startup.h"
#include "lib/update.h"
#include "tests/support/fake_shell.h"

namespace brevane::lib {
namespace {

using std::chrono::seconds;
using test::DialogAnswer;
using test::FakeShell;

// Adapters share the signature Handler(FakeShell&), so each case row can hold a plain function
// pointer. Start-up is given all three menu entries, update only the update entry, and open and
// quit none.
Handler startupHandler(FakeShell& s) {
  return NewBrevaneStartupHandler(s.app, s.openEntry, s.updateEntry, s.quitEntry, s.service->operations());
}
Handler openHandler(FakeShell& s) { return NewBrevaneOpenHandler(s.app, s.service->operations()); }
Handler quitHandler(FakeShell& s) { return NewBrevaneQuitHandler(s.app, s.service->operations()); }
Handler updateHandler(FakeShell& s) { return NewBrevaneUpdateHandler(s.app, s.updateEntry, s.service->operations()); }

// firstOp names the service operation each handler calls first. Holding it pins the first action
// in mid-run while the other triggers arrive.
struct GuardCase {
  const char* name;
  Handler (*make)(FakeShell&);
  const char* firstOp;
};
// Prints only the name, so gtest messages show the row instead of the struct's raw bytes.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class ConcurrentTriggers : public ::testing::TestWithParam<GuardCase> {};

// Many threads trigger one handler at once while its first action is held in
// its first service operation: exactly one action runs.
TEST_P(ConcurrentTriggers, StartExactlyOneAction) {
  const GuardCase& c = GetParam();
  FakeShell shell;
  // Held before the handler is built, so the first action blocks inside firstOp. Any other action
  // the guard let through would call firstOp too and raise the count checked at the end.
  shell.service->hold(c.firstOp);
  Handler handler = c.make(shell);
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 25;
  // All eight threads meet at the latch and start together, so 8 × 25 = 200 triggers race against
  // the one held action.
  std::latch ready(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ready.arrive_and_wait();
      for (int n = 0; n < kCallsEach; ++n) handler();
    });
  }
  for (auto& t : threads) t.join();
  // Joining the threads proves only that the triggers returned. The task may not have reached
  // firstOp yet, so this waits for the recorded call.
  ASSERT_TRUE(shell.record->waitFor(std::string("call ") + c.firstOp));
  handler = nullptr;
  shell.finish();  // releases the operation and waits for every task
  // Counted after finish(), so an action queued behind the held one would already have made its
  // call by now.
  EXPECT_EQ(shell.service->calls(c.firstOp), 1);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ConcurrentTriggers,
                         ::testing::Values(GuardCase{"Startup", startupHandler, "installed"},
                                           GuardCase{"Open", openHandler, "running"},
                                           GuardCase{"Quit", quitHandler, "running"},
                                           GuardCase{"Update", updateHandler, "checkUpdate"}),
                         [](const auto& info) { return std::string(info.param.name); });

// setup steers the workflow to the step whose op is held. timeout is the deadline length that
// step's context must carry.
struct DeadlineCase {
  const char* name;
  Handler (*make)(FakeShell&);
  void (*setup)(FakeShell&);
  const char* op;  // held while the context is looked at
  seconds timeout;
  bool endsWithTheApp;  // derived from the application context
};
void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class StepDeadlines : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(StepDeadlines, ComeFromTheRightContext) {
  const DeadlineCase& c = GetParam();
  FakeShell shell;
  c.setup(shell);
  shell.service->hold(c.op);
  Handler handler = c.make(shell);
  handler();
  ASSERT_TRUE(shell.record->waitFor(std::string("call ") + c.op));
  const core::Context ctx = shell.service->lastContext(c.op);
  ASSERT_TRUE(ctx.deadline().has_value());
  // The time still left on the held call's deadline.
  const auto left = *ctx.deadline() - core::Clock::now();
  EXPECT_LE(left, c.timeout);
  // The 60-second window tells the steps apart, since the timeouts 30, 120, 300 and 600 s are at
  // least 90 s apart. For example, a refresh given the 600 s installation deadline would leave
  // about 600 s and fail the check against 300 s.
  EXPECT_GT(left, c.timeout - seconds(60)) << "a deadline of another step";

  // Terminating after the deadline check shows whether the step's context derives from the
  // application context. Rows marked true must then be cancelled, the others must still report no
  // error.
  shell.app->terminate();  // the application begins to terminate
  if (c.endsWithTheApp) {
    EXPECT_TRUE(core::is(ctx.err(), core::contextCanceled())) << ctx.err().message();
  } else {
    EXPECT_FALSE(ctx.err()) << ctx.err().message();
  }
}

// Setups that lead each workflow to its held step; nothing keeps the fake's defaults.
void nothing(FakeShell&) {}
// The default press answers the quit question Yes, so the quit workflow goes on to stop.
void runningUserSaysYes(FakeShell& s) { s.app->answer(DialogAnswer::pressDefault()); }
// A newer latest version makes an update available, and the default press accepts it.
void updateAvailableYes(FakeShell& s) {
  s.service->setVersions("1.0.0", "1.1.0");
  s.app->answer(DialogAnswer::pressDefault());
}
// A second default press answers the next question as well, which leads on to the restart step.
void updateAvailableYesYes(FakeShell& s) {
  updateAvailableYes(s);
  s.app->answer(DialogAnswer::pressDefault());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepDeadlines,
    ::testing::Values(DeadlineCase{"StartupPreparation", startupHandler, nothing, "installed", seconds(600), true},
                      DeadlineCase{"StartupRefresh", startupHandler, nothing, "checkUpdate", seconds(300), true},
                      DeadlineCase{"Open", openHandler, nothing, "running", seconds(30), true},
                      DeadlineCase{"QuitCheck", quitHandler, nothing, "running", seconds(30), false},
                      DeadlineCase{"QuitStop", quitHandler, runningUserSaysYes, "stop", seconds(30), false},
                      DeadlineCase{"UpdateCheck", updateHandler, nothing, "checkUpdate", seconds(300), false},
                      DeadlineCase{"UpdateApply", updateHandler, updateAvailableYes, "update", seconds(600), false},
                      DeadlineCase{"Restart", updateHandler, updateAvailableYesYes, "restart", seconds(120), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Terminating the client while the start-up installation runs fails the
// installation through its context; the failure is reported as usual and
// the menu restored.
TEST(StepDeadlines, TerminationFailsTheRunningInstallation) {
  FakeShell shell;
  // A missing service sends start-up into installation, and holding install keeps it running when
  // the application terminates.
  shell.service->setFlag("installed", false);
  shell.service->hold("install");
  Handler handler = startupHandler(shell);
  handler();
  ASSERT_TRUE(shell.record->waitFor("call install"));
  shell.app->terminate();
  // The cancellation surfaces as the install step's error under the start-up log prefix.
  ASSERT_TRUE(shell.record->waitFor("log initialize Brevane on client startup: install Brevane: context canceled"));
  // Quit.enabled=true is the last event of switching the initialising state off, so the menu has
  // been restored.
  ASSERT_TRUE(shell.record->waitFor("Quit.enabled=true"));
  // The failed installation ends the preparation before any start.
  EXPECT_EQ(shell.service->calls("start"), 0);
}

}  // namespace
}  // namespace brevane::lib
