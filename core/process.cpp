/*
 * runCommand spawns the child with its output on a pipe. It then polls three descriptors: an
 * eventfd raised on cancellation, the pipe's read end, and a pidfd that becomes readable when the
 * child exits. Output is drained as it arrives, and after the child is reaped reading continues
 * for a grace period. Cancellation or a passed deadline kills and reaps the child. Process holds a
 * pid started with inherited output and reaps it in wait() or on a detached task.
 */
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/fd.h"
#include "core/task.h"
#include "core/text.h"

extern char** environ;

namespace brevane::core {
namespace {

// How long a run keeps reading after the child has exited, for output still
// in the pipe, before it gives up on a process left holding it open.
constexpr auto kOutputGrace = std::chrono::seconds(1);

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Starts the child with stdin from the null device and, when outFd >= 0,
// stdout and stderr into outFd. Every other descriptor is closed in the child,
// and signal mask and dispositions are reset to their defaults.
std::expected<pid_t, Error> spawnChild(const Command& cmd, int outFd) {
  Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devNull) return std::unexpected(systemError("open /dev/null", errno));

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions_, devNull.get(), STDIN_FILENO);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions_, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions_, outFd, STDERR_FILENO);
  }
  // Runs after the dup2 actions, so descriptors 0 to 2 survive. Every other descriptor is closed
  // in the child, including the pipe and /dev/null originals.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1);

  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr_, &none);
  posix_spawnattr_setsigdefault(&setup.attr_, &all);
  posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv points into cmd's strings, and argv[0] is the path itself.
  std::vector<char*> argv;
  argv.reserve(cmd.args.size() + 2);
  argv.push_back(const_cast<char*>(cmd.path.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  char** env = environ;
  if (cmd.env) {
    envp.reserve(cmd.env->size() + 1);
    for (const auto& e : *cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cmd.path.c_str(), &setup.actions_, &setup.attr_, argv.data(), env);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return std::unexpected(systemError("fork/exec " + cmd.path, rc));
  return pid;
}

int waitChild(pid_t pid) {
  int status = 0;
  // waitpid is retried on EINTR; on any other failure status stays 0 and reads as success.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void readAvailable(int fd, std::string& out, bool& open) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    // open becomes false only at end of file. EAGAIN means the pipe is drained for now, and a read
    // error also returns with the pipe still counted open.
    if (n == 0) open = false;
    if (n < 0 && errno == EINTR) continue;
    return;  // EOF, EAGAIN or a read error
  }
}

int pollTimeoutMs(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  // Rounding up keeps poll from waking just before the deadline and spinning: 1.2 ms left waits 2
  // ms. The cap keeps the value within an int, and each pass of the loop recomputes it.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

}  // namespace

Error exitStatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    // The whole description is lower-cased, so "Killed" becomes "killed"; when there is none, the
    // signal number is used.
    return Error("signal: " + toLower(name ? name : std::to_string(WTERMSIG(status))));
  }
  return Error("exit status unknown");
}

RunResult runCommand(const Context& ctx, const Command& cmd) {
  RunResult result;
  if (Error err = ctx.err()) {
    result.error = err;
    return result;
  }

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = systemError("pipe", errno);
    return result;
  }
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);

  auto wake = std::make_shared<Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!*wake) {
    result.error = systemError("eventfd", errno);
    return result;
  }

  auto spawned = spawnChild(cmd, writeEnd.get());
  // Closing our write end at once means the pipe reports end of file only after the child and
  // anything that inherited its output close theirs.
  writeEnd.reset();
  if (!spawned) {
    result.error = spawned.error();
    return result;
  }
  const pid_t pid = *spawned;
  // If pidfd_open fails, pidFd is empty and the loop falls back to checking waitpid with WNOHANG
  // every 20 ms.
  Fd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);

  // Wakes the poll below when the context is cancelled.
  auto registration = ctx.onCancel([wake] {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake->get(), &one, sizeof one);
  });

  bool exited = false;
  bool pipeOpen = true;
  int status = 0;
  Clock::time_point graceEnd{};

  const auto reap = [&] {
    status = waitChild(pid);
    exited = true;
  };

  // Ends once the child is reaped and its output is at end of file. It also ends earlier on
  // cancellation, a passed deadline, the end of the grace period or a poll error.
  while (!(exited && !pipeOpen)) {
    std::optional<Clock::time_point> until = ctx.deadline();
    if (exited) until = until ? std::min(*until, graceEnd) : graceEnd;
    if (!pidFd && !exited) {
      // Without a process descriptor, look at the child every few milliseconds.
      const auto soon = Clock::now() + std::chrono::milliseconds(20);
      until = until ? std::min(*until, soon) : soon;
    }

    pollfd fds[3];
    nfds_t n = 0;
    const int wakeIdx = static_cast<int>(n);
    // revents start at 0, so after poll fails with EINTR no descriptor is treated as ready.
    fds[n++] = {wake->get(), POLLIN, 0};
    int pipeIdx = -1;
    if (pipeOpen) {
      pipeIdx = static_cast<int>(n);
      fds[n++] = {readEnd.get(), POLLIN, 0};
    }
    int pidIdx = -1;
    if (!exited && pidFd) {
      pidIdx = static_cast<int>(n);
      fds[n++] = {pidFd.get(), POLLIN, 0};
    }
    const int rc = ::poll(fds, n, pollTimeoutMs(until));
    if (rc < 0 && errno != EINTR) {
      result.error = systemError("poll", errno);
      break;
    }

    if (pipeIdx >= 0 && (fds[pipeIdx].revents & (POLLIN | POLLHUP | POLLERR))) {
      readAvailable(readEnd.get(), result.output, pipeOpen);
    }
    if (!exited) {
      bool gone = pidIdx >= 0 && (fds[pidIdx].revents & POLLIN);
      if (!pidFd) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) {
          status = st;
          exited = true;
          graceEnd = Clock::now() + kOutputGrace;
        }
      } else if (gone) {
        reap();
        graceEnd = Clock::now() + kOutputGrace;
      }
    }
    // ctx.done() also covers the deadline, which never raises the eventfd. The error then comes
    // from the killed child's status, such as "signal: killed", not from the context.
    if (ctx.done() || (fds[wakeIdx].revents & POLLIN)) {
      if (!exited) {
        ::kill(pid, SIGKILL);
        reap();
      }
      if (pipeOpen) readAvailable(readEnd.get(), result.output, pipeOpen);
      break;
    }
    if (exited && Clock::now() >= graceEnd) {
      if (pipeOpen) readAvailable(readEnd.get(), result.output, pipeOpen);
      break;
    }
  }
  // Only a poll failure leaves the loop with the child still running; it is killed and reaped so
  // no zombie is left.
  if (!exited) {
    ::kill(pid, SIGKILL);
    reap();
  }
  if (!result.error) result.error = exitStatusError(status);
  return result;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Process old(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Process::~Process() {
  if (pid_ < 0) return;
  // Reaping on a detached task collects the child's status without making the destructor block.
  startTask([pid = pid_] { waitChild(pid); });
}

Error Process::wait() {
  if (pid_ < 0) return Error("process already waited for");
  // pid_ is cleared before waiting, so a second wait() returns an error and the destructor does
  // nothing.
  const int status = waitChild(std::exchange(pid_, -1));
  return exitStatusError(status);
}

std::expected<Process, Error> startCommand(const Command& cmd) {
  // An outFd of -1 skips the dup2 actions, so the child inherits our standard output and error.
  auto pid = spawnChild(cmd, -1);
  if (!pid) return std::unexpected(pid.error());
  return Process(*pid);
}

}  // namespace brevane::core
