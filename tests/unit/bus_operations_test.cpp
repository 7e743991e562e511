// The exported service operations against a fixture service written by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "bus/brevane.h"
#include "bus/internal.h"
#include "bus/update.h"
#include "core/lookpath.h"
#include "tests/support/fixture.h"

namespace brevane::bus {
namespace {

using namespace std::chrono_literals;
using core::Context;
using test::readFile;
using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// A service whose answer to each command word W comes from the files W.out
// (output), W.rc (exit status) and W.sleep (seconds to wait first). Every call
// is appended to "calls"; two calls at the same time leave an "overlap" file.
class FakeService {
 public:
  // The ScopedEnv members give BREVANE_EXECUTABLE no value, limit PATH to the system directories
  // and point HOME into the temp dir. Discovery therefore finds the script only after install(),
  // since exe_ itself is on none of those paths.
  FakeService()
      : exe_(dir_.file("bin/brevane")),
        home_(dir_.file("home")),
        env_("BREVANE_EXECUTABLE", nullptr),
        path_("PATH", "/usr/bin:/bin"),
        homeEnv_("HOME", home_.c_str()) {
    // An empty directory, used elsewhere as an override that is not executable.
    std::filesystem::create_directories(dir_.file("empty"));
    std::filesystem::create_directories(home_);
    const std::string d = dir_.path();
    // mkdir is atomic, so when "busy" already exists another call is running and the word goes to
    // "overlap". The script then sleeps per W.sleep, prints W.out, removes "busy", and exits with
    // W.rc, or 0 when there is no rc file.
    test::writeScript(exe_, "D=" + d + "\n" + R"SH(echo "$1" >> "$D/calls"
mkdir "$D/busy" 2>/dev/null || echo "$1" >> "$D/overlap"
[ -f "$D/$1.sleep" ] && sleep "$(cat "$D/$1.sleep")"
[ -f "$D/$1.out" ] && cat "$D/$1.out"
rmdir "$D/busy"
exit "$(cat "$D/$1.rc" 2>/dev/null || echo 0)"
)SH");
  }

  // Installs the executable where discovery finds it (~/.brevane/bin/brevane).
  void install() {
    std::filesystem::create_directories(home_ + "/.brevane/bin");
    // copy_file with default options fails if the target exists, so install() can run once per
    // FakeService.
    std::filesystem::copy_file(exe_, home_ + "/.brevane/bin/brevane");
  }
  // Rewriting both files lets a later call to answer replace an earlier answer for the same word.
  void answer(const std::string& word, const std::string& output, int rc = 0) {
    writeFile(dir_.file(word + ".out"), output);
    writeFile(dir_.file(word + ".rc"), std::to_string(rc));
  }
  void delay(const std::string& word, const std::string& seconds) { writeFile(dir_.file(word + ".sleep"), seconds); }
  // The tests expect this to be empty when no command has run.
  std::string calls() const { return readFile(dir_.file("calls")); }
  bool overlapped() const { return std::filesystem::exists(dir_.file("overlap")); }
  const std::string& exe() const { return exe_; }
  std::string installedPath() const { return home_ + "/.brevane/bin/brevane"; }
  const TempDir& dir() const { return dir_; }

 private:
  // dir_ is declared first because exe_ and home_ are built from it in the initializer list.
  TempDir dir_;
  std::string exe_;
  std::string home_;
  ScopedEnv env_;
  ScopedEnv path_;
  ScopedEnv homeEnv_;
};

Context bg() { return Context::background(); }

// Nothing is installed and no override is set, so the queries answer false, stop reports no error,
// and the other operations return notInstalledError.
TEST(ServiceOperations, NothingInstalledAnywhere) {
  FakeService svc;
  EXPECT_EQ(BrevaneInstalled(bg()), false);
  EXPECT_EQ(BrevaneRunning(bg()), false);
  EXPECT_FALSE(StopBrevane(bg()));
  EXPECT_TRUE(StartBrevane(bg()).sameAs(notInstalledError()));
  EXPECT_TRUE(UpdateBrevane(bg()).sameAs(notInstalledError()));
  EXPECT_TRUE(RestartBrevane(bg()).sameAs(notInstalledError()));
  EXPECT_TRUE(CheckBrevaneUpdate(bg()).error().sameAs(notInstalledError()));
  EXPECT_EQ(svc.calls(), "") << "no command may run";
}

// Each bad override is padded with spaces that the message omits. The installed copy is ignored,
// stop must fail as well, and no command runs.
TEST(ServiceOperations, UnusableOverrideFailsEveryOperation) {
  FakeService svc;
  svc.install();
  test::writeFile(svc.dir().file("noexec"), "#!/bin/sh\n", 0644);
  for (const std::string bad : {svc.dir().file("empty"), svc.dir().file("missing"), svc.dir().file("noexec")}) {
    ScopedEnv env("BREVANE_EXECUTABLE", (" " + bad + " ").c_str());
    const std::string want = "BREVANE_EXECUTABLE is not executable: " + bad;
    EXPECT_EQ(BrevaneInstalled(bg()).error().message(), want);
    EXPECT_EQ(BrevaneRunning(bg()).error().message(), want);
    EXPECT_EQ(StartBrevane(bg()).message(), want);
    EXPECT_EQ(StopBrevane(bg()).message(), want) << "stop must not report success";
    EXPECT_EQ(CheckBrevaneUpdate(bg()).error().message(), want);
  }
  EXPECT_EQ(svc.calls(), "");
}

// Each BrevaneInstalled and BrevaneRunning call runs "status" once, which accounts for the four
// status lines in the call log. Failure messages append the trimmed output, so " port busy "
// becomes "port busy". Output with exit 0 is not an error.
TEST(ServiceOperations, LifecycleAnswers) {
  FakeService svc;
  svc.install();
  svc.answer("status", "running=true\n");
  EXPECT_EQ(BrevaneInstalled(bg()), true);
  EXPECT_EQ(BrevaneRunning(bg()), true);

  svc.answer("status", "not running\n", 1);
  EXPECT_EQ(BrevaneRunning(bg()).error().message(), "exit status 1: not running");
  EXPECT_EQ(BrevaneInstalled(bg()), true) << "a failing status still means installed";

  svc.answer("start", "warning: slow disk\n", 0);
  EXPECT_FALSE(StartBrevane(bg()));
  svc.answer("stop", "", 4);
  EXPECT_EQ(StopBrevane(bg()).message(), "exit status 4");
  svc.answer("restart", " port busy \n", 1);
  EXPECT_EQ(RestartBrevane(bg()).message(), "exit status 1: port busy");
  EXPECT_EQ(svc.calls(), "status\nstatus\nstatus\nstatus\nstart\nstop\nrestart\n");
}

// The first call waits on a 30 s sleep past a 300 ms deadline and reports the context error. The
// second uses a script that prints and then execs sleep, so the error is the kill signal followed
// by the printed output.
TEST(ServiceOperations, StatusOutlivingTheDeadline) {
  FakeService svc;
  svc.install();
  svc.answer("status", "checking\n");
  svc.delay("status", "30");
  {
    // The inner block ends this deadline before the second check.
    auto [ctx, cancel] = core::withTimeout(bg(), 300ms);
    EXPECT_EQ(BrevaneInstalled(ctx).error().message(), "context deadline exceeded");
  }
  test::writeFile(svc.dir().file("status.out"), "");
  test::writeScript(svc.installedPath(), "echo partial; exec sleep 30\n");
  auto [ctx, cancel] = core::withTimeout(bg(), 300ms);
  EXPECT_EQ(BrevaneRunning(ctx).error().message(), "signal: killed: partial");
}

// A missing executable, or one whose interpreter is missing, means not installed. An executable
// that starts and exits 3 still counts as installed. A runner whose error wraps errNotFound also
// yields false.
TEST(DetectInstallation, VanishedExecutableOrInterpreterMeansNotInstalled) {
  TempDir dir;
  test::writeFile(dir.file("badinterp"), "#!/nonexistent/sh\n", 0755);
  test::writeScript(dir.file("fails"), "exit 3\n");
  struct Case {
    std::string path;
    bool installed;
  } cases[] = {{dir.file("gone"), false}, {dir.file("badinterp"), false}, {dir.file("fails"), true}};
  for (const auto& c : cases) {
    auto got = detectBrevaneInstallation(
        bg(), [&] { return std::expected<std::string, core::Error>(c.path); }, runBrevaneCommand);
    ASSERT_TRUE(got) << c.path << ": " << got.error().message();
    EXPECT_EQ(*got, c.installed) << c.path;
  }
  auto notFound = detectBrevaneInstallation(
      bg(), [] { return std::expected<std::string, core::Error>("x"); },
      [](const Context&, const std::string&, const std::string&) {
        return core::Error::wrap("exec", core::errNotFound());
      });
  EXPECT_EQ(notFound, false);
}

// The version answer may include "[brevane]" log lines. Availability is any difference between the
// two strings: "v1.4.2" against "1.4.2", an older latest, and a change of case all count.
TEST(UpdateOperations, VersionsAndAvailability) {
  FakeService svc;
  svc.install();
  struct Case {
    std::string installed, latest;
    bool available;
  } cases[] = {{"1.4.2", "1.4.2", false}, {"1.4.2", "v1.4.2", true}, {"1.5.0", "1.4.9", true}, {"A", "a", true}};
  for (const auto& c : cases) {
    svc.answer("version", "[brevane] reading\ninstalled=" + c.installed + "\n");
    svc.answer("remote-version", c.latest + "\n");
    auto got = CheckBrevaneUpdate(bg());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->installed, c.installed);
    EXPECT_EQ(got->latest, c.latest);
    EXPECT_EQ(got->available, c.available) << c.installed << " vs " << c.latest;
  }
}

// Each error names the step that failed. Removing "calls" first makes the log show that a failed
// version check stops before remote-version. An update failure names the installed path.
TEST(UpdateOperations, Failures) {
  FakeService svc;
  svc.install();
  svc.answer("version", "1.4.2\n");
  svc.answer("remote-version", "network unreachable\n", 1);
  EXPECT_EQ(CheckBrevaneUpdate(bg()).error().message(),
            "read remote Brevane version: exit status 1: network unreachable");
  svc.answer("remote-version", "Service version 2\n");
  EXPECT_EQ(CheckBrevaneUpdate(bg()).error().message(),
            R"(read remote Brevane version: unrecognized Brevane version output: "Service version 2")");

  std::filesystem::remove(svc.dir().file("calls"));
  svc.answer("version", "", 2);
  EXPECT_EQ(CheckBrevaneUpdate(bg()).error().message(), "read installed Brevane version: exit status 2");
  EXPECT_EQ(svc.calls(), "version\n") << "remote-version must not run after a failed version";

  svc.answer("update-now", "disk full\n", 1);
  EXPECT_EQ(UpdateBrevane(bg()).message(), "update Brevane at " + svc.installedPath() + ": exit status 1: disk full");
  svc.answer("update-now", "applied\n", 0);
  EXPECT_FALSE(UpdateBrevane(bg()));
}

// A 50 ms delay on every word widens the window for overlap. The expected count is 3 rounds × (7
// operations + 1 extra command from CheckBrevaneUpdate) = 24 lines.
TEST(ServiceLock, OperationsNeverOverlap) {
  FakeService svc;
  svc.install();
  for (const char* word : {"status", "start", "stop", "version", "remote-version", "update-now", "restart"}) {
    svc.delay(word, "0.05");
  }
  svc.answer("status", "running: true\n");
  svc.answer("version", "1\n");
  svc.answer("remote-version", "2\n");
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([] { (void)BrevaneRunning(bg()); });
    threads.emplace_back([] { (void)BrevaneInstalled(bg()); });
    threads.emplace_back([] { (void)StartBrevane(bg()); });
    threads.emplace_back([] { (void)StopBrevane(bg()); });
    threads.emplace_back([] { (void)CheckBrevaneUpdate(bg()); });
    threads.emplace_back([] { (void)UpdateBrevane(bg()); });
    threads.emplace_back([] { (void)RestartBrevane(bg()); });
  }
  for (auto& t : threads) t.join();
  const std::string calls = svc.calls();
  EXPECT_FALSE(svc.overlapped()) << calls;
  // CheckBrevaneUpdate runs two commands; the not-installed paths none.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 24);
}

// The slow start holds the service lock for 0.5 s. The loop waits until start has been recorded,
// so BrevaneRunning must wait behind it. Its 100 ms deadline passes during that wait, so it fails
// without running "status".
TEST(ServiceLock, ACommandWhoseDeadlinePassedWhileWaitingFailsAtOnce) {
  FakeService svc;
  svc.install();
  svc.delay("start", "0.5");
  std::thread slow([] { (void)StartBrevane(bg()); });
  while (svc.calls().empty()) std::this_thread::sleep_for(5ms);
  auto [ctx, cancel] = core::withTimeout(bg(), 100ms);
  EXPECT_EQ(BrevaneRunning(ctx).error().message(), "context deadline exceeded");
  slow.join();
  EXPECT_EQ(svc.calls(), "start\n");
}

}  // namespace
}  // namespace brevane::bus
