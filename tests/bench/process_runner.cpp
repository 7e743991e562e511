// Per-command cost of the child-process runner against a bare posix_spawn +
// waitpid of the same program, in the same run. Prints both and their ratio.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double bareSpawn(const std::string& path, int runs) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("status"), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) std::abort();
    int status;
    waitpid(pid, &status, 0);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
}

double runner(const std::string& path, int runs) {
  const brevane::core::Command cmd{.path = path, .args = {"status"}, .env = std::nullopt};
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    auto r = brevane::core::runCommand(brevane::core::Context::background(), cmd);
    if (r.error) std::abort();
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
  // The fixture: a program that exits at once, so the runner's own cost shows.
  const std::string fixture = "/bin/true";
  runner(fixture, 20);  // warm up both paths
  bareSpawn(fixture, 20);
  double bare = 0, ours = 0;
  // Interleave in rounds so drifting machine load hits both alike.
  const int rounds = 5;
  for (int r = 0; r < rounds; ++r) {
    bare += bareSpawn(fixture, runs / rounds);
    ours += runner(fixture, runs / rounds);
  }
  bare /= rounds;
  ours /= rounds;
  std::printf("child-process runner, %d runs of %s\n", runs, fixture.c_str());
  std::printf("  bare posix_spawn + waitpid: %8.1f us per command\n", bare);
  std::printf("  runCommand (pipe, poll, reap): %8.1f us per command\n", ours);
  std::printf("  ratio: %.3f (goal <= 1.10)\n", ours / bare);
  return 0;
}
