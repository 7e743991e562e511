// Parsing of the service's status and version answers.
#include <gtest/gtest.h>

#include "bus/internal.h"

namespace brevane::bus {
namespace {

// From the cases: the key "running" matches in any case, may follow other text but not be glued to
// a word ("xrunning"), and takes ':' or '='. The trimmed value must be a known word: "yes" or an
// empty value fails. The first line with the key decides even when its value is unknown, and the
// error quotes the trimmed output with newlines escaped.
TEST(ParseRunningStatus, Table) {
  struct Case {
    std::string output;
    std::optional<bool> running;  // nullopt: error
    std::string error = {};
  } cases[] = {
      {"Service running: TRUE\n", true},
      {"RUNNING=stopped", false},
      {"  running= Background \r\n", true},
      {"running:service", true},
      {"state: ok\nrunning: foreground\n", true},
      {"running=false\nrunning: true\n", false},  // the first matching line decides
      {"status: running", std::nullopt, R"(unrecognized Brevane running status: "status: running")"},
      {"running: yes\n", std::nullopt, R"(unrecognized Brevane running status: "running: yes")"},
      {"running: yes\nrunning: true", std::nullopt,
       R"(unrecognized Brevane running status: "running: yes\nrunning: true")"},
      {"", std::nullopt, R"(unrecognized Brevane running status: "")"},
      {"xrunning=true", std::nullopt, R"(unrecognized Brevane running status: "xrunning=true")"},
      {"running=", std::nullopt, R"(unrecognized Brevane running status: "running=")"},
  };
  for (const auto& c : cases) {
    auto got = parseBrevaneRunningStatus(c.output);
    if (c.running) {
      ASSERT_TRUE(got) << c.output << ": " << got.error().message();
      EXPECT_EQ(*got, *c.running) << c.output;
    } else {
      ASSERT_FALSE(got) << c.output;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// From the cases: "installed=" matches in any case and its trimmed value wins, except "unknown" in
// any case, which is skipped. Otherwise the last plain line is used, skipping "[brevane]" lines in
// any case and lines of several words. CR LF endings are handled, and the error quotes the trimmed
// output.
TEST(ParseVersion, Table) {
  struct Case {
    std::string output;
    std::string version;  // empty: error
    std::string error = {};
  } cases[] = {
      {"installed=1.4.2\nlatest=1.5.0\n", "1.4.2"},
      {"Installed=  V2.0-rc1 \n", "V2.0-rc1"},
      {"installed=1.4.2 (build 7)", "1.4.2 (build 7)"},
      {"installed=unknown\n1.4.2\n", "1.4.2"},
      {"installed=UNKNOWN\ninstalled=1.3\n", "1.3"},  // later installed= lines still count
      {"[brevane] contacting update server\n1.5.0\n\n", "1.5.0"},
      {"1.5.0\n[BREVANE] done\n", "1.5.0"},
      {"1.4.0\nsome words here\n", "1.4.0"},
      {"v1\r\nv2\r\n", "v2"},
      {"Service version 1.5.0", "", R"(unrecognized Brevane version output: "Service version 1.5.0")"},
      {"installed=", "", R"(unrecognized Brevane version output: "installed=")"},
      {"", "", R"(unrecognized Brevane version output: "")"},
      {"\n[brevane] only logs\n", "", R"(unrecognized Brevane version output: "[brevane] only logs")"},
  };
  for (const auto& c : cases) {
    auto got = parseBrevaneVersion(c.output);
    if (!c.version.empty()) {
      ASSERT_TRUE(got) << c.output << ": " << got.error().message();
      EXPECT_EQ(*got, c.version);
    } else {
      ASSERT_FALSE(got) << c.output << " gave " << *got;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// Blank output returns the cause itself. Other output is trimmed and appended after ": ", and
// core::is still matches the original cause.
TEST(CommandOutputError, AddsTheTrimmedOutputAndKeepsTheCause) {
  const core::Error cause("exit status 1");
  EXPECT_TRUE(commandOutputError(cause, " \n\t").sameAs(cause));
  const auto err = commandOutputError(cause, "\n not running \n");
  EXPECT_EQ(err.message(), "exit status 1: not running");
  EXPECT_TRUE(core::is(err, cause));
}

}  // namespace
}  // namespace brevane::bus
