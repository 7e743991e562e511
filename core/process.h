// Child processes. A command runs an executable (no search along PATH) with
// arguments and an environment; standard input is the null device and no
// descriptor of ours but the output pipe reaches the child.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace brevane::core {

struct Command {
  std::string path;                                // the executable
  std::vector<std::string> args;                   // argv[1..]; argv[0] is `path`
  std::optional<std::vector<std::string>> env;     // "NAME=value" entries; nullopt inherits ours
};

struct RunResult {
  std::string output;  // standard output and standard error, in the order written
  Error error;         // "exit status N", "signal: killed", "fork/exec PATH: ...", or a context error
};

// Runs `cmd` to its end under `ctx`. A context that has already ended starts
// nothing and gives its error. When the context ends during the run the child
// gets SIGKILL. The run returns about a second after the child's exit even if
// a process it left behind still holds the output open; what was read stays.
RunResult runCommand(const Context& ctx, const Command& cmd);

// A started child whose output goes where ours goes. Reaped by wait(); a
// Process destroyed unreaped is waited for on a background task.
class Process {
 public:
  Process() = default;
  explicit Process(pid_t pid) : pid_(pid) {}
  Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  Error wait();  // exit failure text as for runCommand

 private:
  pid_t pid_ = -1;
};

std::expected<Process, Error> startCommand(const Command& cmd);

// "exit status N" / "signal: NAME" for a waitpid status; empty on success.
Error exitStatusError(int status);

}  // namespace brevane::core
