// One running client per user. The first launch holds an exclusive lock on
// "<identifier>.lock" in the user's runtime directory for its whole life and
// listens on "<identifier>.sock" next to it; a later launch hands its
// arguments and working directory over that socket and ends. Plain POSIX: a
// later launch needs neither the toolkit nor a display.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/fd.h"

namespace brevane::shell::qt {

struct LaunchData {
  std::vector<std::string> args;  // the later launch's arguments, without the program
  std::string workingDirectory;
};

// $XDG_RUNTIME_DIR when it names a directory; otherwise "brevane-<uid>" in the temporary
// directory, created with mode 0700, and refused unless it is a directory of
// ours that nobody else can enter.
std::expected<std::string, core::Error> runtimeDirectory();

// The lock and the socket of the running instance.
class Instance {
 public:
  Instance(std::string lockPath, std::string socketPath, core::Fd lock, core::Fd listener);
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance();

  // Starts taking later launches on a task of its own, which calls `onLaunch`
  // once for each. Launches that arrive earlier wait in the socket's backlog.
  // Connections from another user are closed unanswered.
  void listen(std::function<void(LaunchData)> onLaunch);

  // Stops listening, removes the socket and the lock file while the lock is
  // still held, then lets the lock go.
  void release();

  const std::string& socketPath() const { return socketPath_; }

 private:
  struct Listener;
  std::string lockPath_;
  std::string socketPath_;
  core::Fd lock_;
  core::Fd listenFd_;
  std::shared_ptr<Listener> listener_;
};

// What a launch became: the running instance (`instance` set), or a later
// launch whose data went to the running instance (`handOverError` empty) or
// could not be delivered (`handOverError` says why).
struct Claim {
  std::unique_ptr<Instance> instance;
  core::Error handOverError;
};

// Becomes the running instance for `identifier` in `dir`, or hands `data` to
// the instance that runs. While the running instance is still starting (or
// has just ended) the handover is retried for up to `patience`. The error
// result means the lock itself could not be set up.
std::expected<Claim, core::Error> claimInstance(const std::string& dir, const std::string& identifier,
                                                const LaunchData& data,
                                                core::Clock::duration patience = std::chrono::seconds(5));

}  // namespace brevane::shell::qt
