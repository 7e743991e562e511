/*
 * Tests running child processes. runCommand captures stdout and stderr together and reports exit
 * status, signal and start failures as fixed texts. It honours a context that ended before the
 * start or ends during the run, and leaves no child or descriptor behind. startCommand starts a
 * process without waiting, and its wait reports the exit.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>

#include <thread>

#include "core/fd.h"
#include "core/process.h"
#include "tests/support/fixture.h"

namespace brevane::core {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::writeScript;

// Writes an executable script under the temp dir and returns a Command with no arguments and env
// left unset.
Command script(const TempDir& dir, const std::string& name, std::string_view body) {
  const std::string path = dir.file(name);
  writeScript(path, body);
  return Command{.path = path, .args = {}, .env = std::nullopt};
}

// No child of ours is left unreaped.
void expectNoChildren() {
  // With WNOHANG, waitpid(-1) returns -1 with ECHILD only when the process has no children at all.
  // Any running or unreaped child makes this fail.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The cases show that stderr is interleaved with stdout in write order, that exit 255 is reported
// in full, and that a signal is named. stdin is at end of file, so read returns 1 and leaves the
// line empty.
TEST(RunCommand, OutcomesAndTheirTexts) {
  TempDir dir;
  struct Case {
    std::string body;
    std::string wantOutput;
    std::string wantError;
  } cases[] = {
      {"echo out; echo err >&2; echo out2\n", "out\nerr\nout2\n", ""},
      {"printf 'not running'; exit 1\n", "not running", "exit status 1"},
      {"exit 255\n", "", "exit status 255"},
      {"kill -TERM $$\n", "", "signal: terminated"},
      {"read line; echo \"read=$? [$line]\"\n", "read=1 []\n", ""},  // stdin at end of file
  };
  for (const auto& c : cases) {
    auto r = runCommand(Context::background(), script(dir, "cmd", c.body));
    EXPECT_EQ(r.output, c.wantOutput) << c.body;
    EXPECT_EQ(r.error.message(), c.wantError) << c.body;
  }
  expectNoChildren();
}

// Start errors read "fork/exec PATH: " plus the lowercase system text and keep the errno. A
// missing interpreter also gives ENOENT.
TEST(RunCommand, StartFailuresNameThePathAndTheSystemText) {
  TempDir dir;
  auto missing = runCommand(Context::background(), Command{.path = dir.file("missing")});
  EXPECT_EQ(missing.error.message(), "fork/exec " + dir.file("missing") + ": no such file or directory");
  EXPECT_TRUE(hasCode(missing.error, ENOENT));

  test::writeFile(dir.file("interp"), "#!/nonexistent/interpreter\n", 0755);
  auto noInterpreter = runCommand(Context::background(), Command{.path = dir.file("interp")});
  EXPECT_TRUE(hasCode(noInterpreter.error, ENOENT)) << noInterpreter.error.message();

  test::writeFile(dir.file("noexec"), "#!/bin/sh\n", 0644);
  auto denied = runCommand(Context::background(), Command{.path = dir.file("noexec")});
  if (::geteuid() != 0) {
    EXPECT_EQ(denied.error.message(), "fork/exec " + dir.file("noexec") + ": permission denied");
  } else {
    EXPECT_TRUE(denied.error);  // root may read it but still needs an execute bit
  }
}

// A timeout of -1 s has already expired. The script would create "ran", so the file's absence
// proves it never started.
TEST(RunCommand, ContextEndedBeforeTheStartRunsNothing) {
  TempDir dir;
  const auto cmd = script(dir, "cmd", "touch " + dir.file("ran") + "\n");
  auto [cancelled, cancel] = withCancel(Context::background());
  cancel.cancel();
  EXPECT_EQ(runCommand(cancelled, cmd).error.message(), "context canceled");
  auto [expired, c2] = withTimeout(Context::background(), -1s);
  EXPECT_EQ(runCommand(expired, cmd).error.message(), "context deadline exceeded");
  EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

// Output written before the kill is kept, and the killed child is reaped.
TEST(RunCommand, DeadlineKillsTheChildAndKeepsItsOutput) {
  TempDir dir;
  auto [ctx, cancel] = withTimeout(Context::background(), 300ms);
  auto r = runCommand(ctx, script(dir, "slow", "echo started; exec sleep 60\n"));
  EXPECT_EQ(r.error.message(), "signal: killed");
  EXPECT_EQ(r.output, "started\n");
  expectNoChildren();
}

// The cancel arrives 100 ms into a 60 s sleep, and the run returns with the kill.
TEST(RunCommand, CancellationFromAnotherThreadWakesTheRun) {
  TempDir dir;
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  auto r = runCommand(ctx, script(dir, "slow", "exec sleep 60\n"));
  canceller.join();
  EXPECT_EQ(r.error.message(), "signal: killed");
}

// The grandchild inherits the output pipe. The run must return once the child exits instead of
// waiting for end of file, and the test kills the grandchild at the end.
TEST(RunCommand, OutputHeldByALeftBehindProcessDoesNotHoldTheRun) {
  TempDir dir;
  // The child exits at once; its background grandchild keeps the pipe open for a minute.
  const auto cmd = script(dir, "leaky", "echo before; (sleep 60; echo late) & echo $! > " + dir.file("pid") + "\n");
  auto [ctx, cancel] = withTimeout(Context::background(), 30s);
  const auto start = Clock::now();
  auto r = runCommand(ctx, cmd);
  const auto took = Clock::now() - start;
  EXPECT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.output, "before\n");
  EXPECT_LT(took, 10s) << "the run waited for the left-behind process";
  const pid_t grandchild = std::stoi(test::readFile(dir.file("pid")));
  ::kill(grandchild, SIGKILL);
}

// The stray descriptor lacks close-on-exec, yet ls sees only 0, 1, 2 and its own directory handle
// 3, so it did not reach the child. The count afterwards shows the run closed its own pipes.
TEST(RunCommand, NoDescriptorLeaksIntoTheChildOrOutOfTheRun) {
  TempDir dir;
  const int before = test::openDescriptorCount();
  Fd stray(::open("/dev/null", O_RDONLY));  // not close-on-exec on purpose
  ASSERT_TRUE(stray);
  auto r = runCommand(Context::background(), script(dir, "fds", "ls /proc/self/fd\n"));
  ASSERT_FALSE(r.error) << r.error.message();
  // 0, 1, 2 and the descriptor ls opens for the directory listing.
  EXPECT_EQ(r.output, "0\n1\n2\n3\n");
  stray.reset();
  EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST(RunCommand, EnvironmentIsReplacedWhenGiven) {
  TempDir dir;
  auto cmd = script(dir, "env", "echo \"[$ONLY] [$HOME]\"\n");
  // A given env is the child's whole environment, so HOME expands empty.
  cmd.env = std::vector<std::string>{"ONLY=this"};
  EXPECT_EQ(runCommand(Context::background(), cmd).output, "[this] []\n");
}

// A script that exits 3 shows wait reporting the exit status. A missing path fails at start with
// ENOENT, without any wait.
TEST(StartCommand, StartsWithoutWaitingAndReaps) {
  TempDir dir;
  auto proc = startCommand(script(dir, "quick", "exit 3\n"));
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->wait().message(), "exit status 3");
  auto missing = startCommand(Command{.path = dir.file("missing")});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(hasCode(missing.error(), ENOENT));
}

}  // namespace
}  // namespace brevane::core
