// The brevanectl command line, run as a real program against a fixture service.
#include <gtest/gtest.h>

#include "core/process.h"
#include "tests/support/fixture.h"

namespace brevane {
namespace {

// Output, error text and exit status of one run of the program.
struct Outcome {
  std::string out, err;
  int status;
};

class Brevanectl : public ::testing::Test {
 protected:
  // Creates the sandbox home directory by writing a file into it, so the HOME passed to every run
  // is in place.
  Brevanectl() { test::writeFile(dir.file("home/.keep"), ""); }

  // Runs brevanectl with `args` in a sandbox: HOME in the temp dir, no service on PATH.
  Outcome run(const std::string& args, const std::string& extraEnv = "") {
    // env -i removes the caller's environment, so only PATH, HOME and extraEnv reach the program.
    // The shell sends stdout and stderr to files in the temp dir and writes $? to "status", so the
    // shell itself succeeds even when brevanectl fails.
    const std::string script = "cd " + dir.path() + " && env -i PATH=/usr/bin:/bin HOME=" + dir.file("home") + " " +
                               extraEnv + " " BREVANE_BINARY_DIR "/brevanectl " + args +
                               " >out 2>err; echo $? >status";
    auto r = core::runCommand(core::Context::background(), core::Command{.path = "/bin/sh", .args = {"-c", script}});
    // A failure here means the shell wrapper failed, not brevanectl; brevanectl's own exit status
    // is read from the "status" file.
    EXPECT_FALSE(r.error) << r.error.message() << r.output;
    return {test::readFile(dir.file("out")), test::readFile(dir.file("err")),
            std::stoi(test::readFile(dir.file("status")))};
  }

  // Places the fixture script under the sandbox HOME at .brevane/bin/brevane, the location
  // brevanectl is expected to find.
  void service(std::string_view body) { test::writeScript(dir.file("home/.brevane/bin/brevane"), body); }

  test::TempDir dir;
};

TEST_F(Brevanectl, BadUsageExitsTwo) {
  // The cases are: no command, an unknown command, --timeout without a value, a zero value, a
  // non-numeric value, an extra argument and an oversized value. Each must exit 2, print usage on
  // stderr and print nothing on stdout.
  for (const std::string args : {"", "frobnicate", "--timeout", "--timeout 0 running", "--timeout x running",
                                 "running extra", "--timeout=99999999 running"}) {
    auto o = run(args);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_NE(o.err.find("usage: brevanectl"), std::string::npos) << args;
    EXPECT_EQ(o.out, "") << args;
  }
}

// With no service script, the queries print false and stop succeeds, but start fails with exit 1.
TEST_F(Brevanectl, NothingInstalled) {
  EXPECT_EQ(run("installed").out, "false\n");
  EXPECT_EQ(run("running").out, "false\n");
  EXPECT_EQ(run("stop").status, 0);
  auto start = run("start");
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.err, "brevanectl: Brevane is not installed\n");
}

// The script answers according to its first argument. check-update combines the answers to version
// and remote-version. A failing update-now is reported with the script path, its exit status and
// its output.
TEST_F(Brevanectl, ReportsAnswersAndFailuresOfTheService) {
  service(R"(case "$1" in
  status) echo "running: true" ;;
  version) echo "installed=1.4.2" ;;
  remote-version) echo "1.5.0" ;;
  update-now) echo "disk full"; exit 1 ;;
esac
)");
  EXPECT_EQ(run("running").out, "true\n");
  auto check = run("check-update");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "installed=1.4.2\nlatest=1.5.0\navailable=true\n");
  auto update = run("update");
  EXPECT_EQ(update.status, 1);
  EXPECT_EQ(update.err,
            "brevanectl: update Brevane at " + dir.file("home/.brevane/bin/brevane") + ": exit status 1: disk full\n");
}

// The script uses exec, so the timeout kills the process holding the output. The error therefore
// ends with the text that process printed.
TEST_F(Brevanectl, TimeoutBoundsTheCommand) {
  service("echo waiting; exec sleep 60\n");
  auto o = run("--timeout 1 running");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "brevanectl: signal: killed: waiting\n");
}

}  // namespace
}  // namespace brevane
