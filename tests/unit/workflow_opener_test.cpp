// The browser opener: the desktop's opening command, started and not waited for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "core/lookpath.h"
#include "shell/opener.h"
#include "tests/support/fake_shell.h"
#include "tests/support/fixture.h"

namespace brevane::shell {
namespace {

using test::TempDir;

// The command is started with the address as its one argument, found along
// PATH, and the opener returns while it still runs.
TEST(Opener, StartsTheCommandWithTheAddressAloneAndDoesNotWait) {
  TempDir dir;
  const std::string args = dir.file("args");
  const std::string gate = dir.file("gate");
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // Records its arguments, then blocks until the test opens the gate.
  test::writeScript(dir.file("xdg-open"), "printf '%s\\n' \"$#\" \"$@\" > '" + args + "'\nread x < '" + gate + "'\n");
  test::ScopedEnv path("PATH", ("/nonexistent:" + dir.path()).c_str());
  const std::string url = "http://127.0.0.1:8080/a b?x=1&y=$(touch z);'q'";

  auto opened = std::async(std::launch::async, [&] { return openInBrowser(url); });
  const bool returned = opened.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  int fd = -1;
  // Succeeds once the command reads the gate, after it has written its arguments.
  ASSERT_TRUE(test::retryUntil([&] {
    fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  }));
  ASSERT_EQ(::write(fd, "\n", 1), 1);
  ::close(fd);
  ASSERT_TRUE(returned) << "the opener waited for the command";
  EXPECT_FALSE(opened.get());
  EXPECT_EQ(test::readFile(args), "1\n" + url + "\n");
}

TEST(Opener, FailsOnlyWhenTheCommandCannotBeStarted) {
  TempDir dir;
  core::Error missing = openWithCommand("xdg-open", dir.path(), "http://x");
  EXPECT_EQ(missing.message(), "exec: \"xdg-open\": executable file not found in $PATH");
  EXPECT_TRUE(core::is(missing, core::errNotFound()));

  test::writeFile(dir.file("xdg-open"), "#!/nonexistent/interpreter\n", 0755);
  core::Error broken = openWithCommand("xdg-open", dir.path(), "http://x");
  EXPECT_EQ(broken.message(), "fork/exec " + dir.file("xdg-open") + ": no such file or directory");

  // A command that starts and then fails is not reported.
  test::writeScript(dir.file("xdg-open"), "exit 3\n");
  EXPECT_FALSE(openWithCommand("xdg-open", dir.path(), "http://x"));
}

}  // namespace
}  // namespace brevane::shell
