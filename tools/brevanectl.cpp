// brevanectl: the client's service control as a command line, for scripts and
// for diagnosis. Prints results on standard output; a failure prints
// "brevanectl: <error>" on standard error and exits 1; bad usage exits 2.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "bus/brevane.h"
#include "bus/install.h"
#include "bus/update.h"
#include "bus/url.h"
#include "core/context.h"

namespace {

using namespace std::chrono_literals;
using brevane::core::Context;
using brevane::core::Error;

// The defaults listed at the end must match the timeouts in the command table.
constexpr const char* kUsage =
    "usage: brevanectl [--timeout SECONDS] COMMAND\n"
    "\n"
    "Commands:\n"
    "  installed     print whether the Brevane service is installed (true/false)\n"
    "  running       print whether the service runs (true/false)\n"
    "  start         start the service\n"
    "  stop          stop the service\n"
    "  restart       restart the service\n"
    "  check-update  print the installed and latest versions and whether an update is available\n"
    "  update        apply an available update\n"
    "  install       download and run the service's installer\n"
    "  url           print the address of the service's web interface\n"
    "\n"
    "--timeout overrides the command's default deadline (30 s for installed, running,\n"
    "start and stop; 2 min restart; 5 min check-update; 10 min update and install).\n";

// timeout is the command's default deadline; run returns the process exit status.
struct Command {
  std::chrono::seconds timeout;
  std::function<int(const Context&)> run;
};

int fail(const Error& err) {
  std::fprintf(stderr, "brevanectl: %s\n", err.message().c_str());
  return 1;
}

// An error goes to standard error with status 1; otherwise true or false is printed with status 0.
int printBool(const std::expected<bool, Error>& result) {
  if (!result) return fail(result.error());
  std::puts(*result ? "true" : "false");
  return 0;
}

// A set Error tests true and means failure; an empty one gives status 0.
int done(const Error& err) { return err ? fail(err) : 0; }

const std::map<std::string_view, Command>& commands() {
  namespace bus = brevane::bus;
  // Built once on first use; keys are string literals, so the string_view keys stay valid, and
  // lookup needs an exact command name.
  static const std::map<std::string_view, Command> table = {
      {"installed", {30s, [](const Context& c) { return printBool(bus::BrevaneInstalled(c)); }}},
      {"running", {30s, [](const Context& c) { return printBool(bus::BrevaneRunning(c)); }}},
      {"start", {30s, [](const Context& c) { return done(bus::StartBrevane(c)); }}},
      {"stop", {30s, [](const Context& c) { return done(bus::StopBrevane(c)); }}},
      {"restart", {120s, [](const Context& c) { return done(bus::RestartBrevane(c)); }}},
      {"update", {600s, [](const Context& c) { return done(bus::UpdateBrevane(c)); }}},
      {"install", {600s, [](const Context& c) { return done(bus::InstallBrevane(c)); }}},
      {"check-update", {300s,
                        [](const Context& c) {
                          auto check = bus::CheckBrevaneUpdate(c);
                          if (!check) return fail(check.error());
                          // Prints three key=value lines, for example installed=1.2.0,
                          // latest=1.3.0, available=true.
                          std::printf("installed=%s\nlatest=%s\navailable=%s\n", check->installed.c_str(),
                                      check->latest.c_str(), check->available ? "true" : "false");
                          return 0;
                        }}},
      {"url", {30s,
               [](const Context&) {
                 // The only command that ignores the context and cannot fail.
                 std::printf("%s\n", bus::BrevaneURL().c_str());
                 return 0;
               }}},
  };
  return table;
}

// Bad usage prints the usage text to standard error and exits 2, while --help prints it to
// standard output and exits 0.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// A whole number of seconds, 1 to one day.
std::optional<std::chrono::seconds> parseSeconds(std::string_view text) {
  // Six digits at most (999999) keep the accumulation far from overflowing a long before the range
  // check.
  if (text.empty() || text.size() > 6) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Leading zeros are accepted, so "000030" gives 30 s; "0" and "86401" are rejected.
  if (value < 1 || value > 86400) return std::nullopt;
  return std::chrono::seconds(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::chrono::seconds> timeout;
  int i = 1;
  // Help and --timeout are only recognised before the command, and help only as the very first
  // argument.
  if (i < argc && (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (i < argc && std::strcmp(argv[i], "--timeout") == 0) {
    // Assigns the parsed value inside the test; a missing or invalid value is bad usage.
    if (i + 1 >= argc || !(timeout = parseSeconds(argv[i + 1]))) return usage();
    i += 2;
  } else if (i < argc && std::strncmp(argv[i], "--timeout=", 10) == 0) {
    if (!(timeout = parseSeconds(argv[i] + 10))) return usage();
    i += 1;
  }
  // Exactly one argument must remain, so anything after the command name is bad usage.
  if (argc - i != 1) return usage();
  const auto it = commands().find(argv[i]);
  if (it == commands().end()) return usage();

  // The command's deadline is the --timeout value if given, otherwise the table default for that
  // command.
  auto [ctx, cancel] = brevane::core::withTimeout(Context::background(), timeout.value_or(it->second.timeout));
  const int status = it->second.run(ctx);
  std::fflush(stdout);
  return status;
}
