// A stand-in client for the single-instance tests: claims the instance like
// brevane-client does, then reports on standard output what happened.
//   instance_probe DIR IDENTIFIER [--listen-delay-ms N] [ARG...]
// Prints "primary" and then one "launch <cwd>|<arg>|<arg>..." line per later
// launch until killed; or "handed-over", or "handover-failed: <error>".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "shell/qt/single_instance.h"

int main(int argc, char** argv) {
  using namespace brevane::shell::qt;
  if (argc < 3) return 2;
  int argi = 3;
  int listenDelayMs = 0;
  if (argc > 4 && std::strcmp(argv[3], "--listen-delay-ms") == 0) {
    listenDelayMs = std::stoi(argv[4]);
    argi = 5;
  }
  LaunchData data;
  for (int i = argi; i < argc; ++i) data.args.emplace_back(argv[i]);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) data.workingDirectory = cwd;

  auto claim = claimInstance(argv[1], argv[2], data);
  if (!claim) {
    std::printf("error: %s\n", claim.error().message().c_str());
    return 1;
  }
  if (!claim->instance) {
    if (claim->handOverError) {
      std::printf("handover-failed: %s\n", claim->handOverError.message().c_str());
    } else {
      std::printf("handed-over\n");
    }
    return 0;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(listenDelayMs));
  claim->instance->listen([](LaunchData launch) {
    std::string line = "launch " + launch.workingDirectory;
    for (const auto& a : launch.args) line += "|" + a;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  for (;;) ::pause();
}
