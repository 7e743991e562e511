/*
 * Implements a per-user single-instance handshake over a flock-held lock file and a Unix stream
 * socket. claimInstance loops. When tryLock wins the lock, bindSocket replaces any stale socket
 * and an Instance is returned. When the lock is busy, sendOnce writes the NUL-terminated launch
 * message, half-closes and waits for a one-byte acknowledgement. Instance::listen runs an accept
 * loop on a task that checks each peer's uid, reads with receive under a per-peer deadline, then
 * acknowledges and calls back. release wakes that loop through a pipe and removes both files
 * before dropping the lock.
 */
#include "shell/qt/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "core/task.h"
#include "core/text.h"

namespace brevane::shell::qt {
namespace {

using core::Clock;
using core::Error;
using core::Fd;
using core::systemError;

// Fields of a launch message, each ended by a NUL byte: this tag, the
// working directory, then the arguments.
constexpr std::string_view kMessageTag = "brevane-launch/1";
// A message over 1 MiB is dropped without the acknowledgement, which the sender then reports as a
// refusal.
constexpr size_t kMaxMessage = 1 << 20;
constexpr char kAck = '\n';
// How long the running instance gives one peer to deliver its message.
constexpr auto kPeerTimeout = std::chrono::seconds(2);

// For working directory /home and arguments a and b this yields the tag, "/home", "a" and "b",
// each followed by NUL; decode relies on the last field ending in NUL too.
std::string encode(const LaunchData& data) {
  std::string out;
  for (std::string_view field : {kMessageTag, std::string_view(data.workingDirectory)}) {
    out += field;
    out += '\0';
  }
  for (const auto& arg : data.args) {
    out += arg;
    out += '\0';
  }
  return out;
}

// Strips the final NUL, then splits on the rest; fewer than two fields or a different tag means
// the bytes are not a launch message.
std::optional<LaunchData> decode(std::string_view msg) {
  if (msg.empty() || msg.back() != '\0') return std::nullopt;
  msg.remove_suffix(1);
  auto fields = core::split(msg, '\0');
  if (fields.size() < 2 || fields[0] != kMessageTag) return std::nullopt;
  LaunchData data;
  data.workingDirectory = fields[1];
  for (size_t i = 2; i < fields.size(); ++i) data.args.emplace_back(fields[i]);
  return data;
}

// Rounds up, so a deadline 0.4 ms away still waits 1 ms instead of polling with a zero timeout. A
// passed deadline gives 0, and the wait is capped at 60 s so it fits poll's int.
int millisUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until `fd` has `events` or the deadline passes; false at the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  // After EINTR the timeout is recomputed from the deadline, so signals never lengthen the total
  // wait.
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, millisUntil(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    // Any other poll error is returned like a timeout; callers treat both as giving up.
    if (errno != EINTR) return false;
  }
}

// SO_PEERCRED gives the uid of the process at the other end; both the sender and the listener use
// it to refuse another user's socket.
std::expected<uid_t, Error> peerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(systemError("peer credentials", errno));
  return cred.uid;
}

std::expected<sockaddr_un, Error> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path also needs room for the terminating NUL, which the zeroed struct supplies after
  // memcpy, so a path as long as sun_path is rejected.
  if (path.size() >= sizeof addr.sun_path) return std::unexpected(Error("socket path too long: " + core::quote(path)));
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// Reads one launch message from an accepted connection and acknowledges it.
std::optional<LaunchData> receive(int fd) {
  // One deadline covers the whole message, so a peer sending slowly holds the listener task for at
  // most kPeerTimeout.
  const auto deadline = Clock::now() + kPeerTimeout;
  std::string msg;
  char buf[4096];
  for (;;) {
    if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    // A zero-byte read is the sender's half-close after its last byte; only then is the message
    // complete.
    if (n == 0) break;
    msg.append(buf, static_cast<size_t>(n));
    if (msg.size() > kMaxMessage) return std::nullopt;
  }
  auto data = decode(msg);
  if (data) (void)::send(fd, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  return data;
}

enum class SendResult { Delivered, NoListener, Failed };

// One attempt to hand `msg` to the instance listening at `path`.
std::pair<SendResult, Error> sendOnce(const std::string& path, const std::string& msg, Clock::time_point deadline) {
  // Only NoListener is retried by claimInstance; Failed ends the handover with its error.
  auto addr = socketAddress(path);
  if (!addr) return {SendResult::Failed, addr.error()};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {SendResult::Failed, systemError("socket", errno)};
  int rc;
  do {
    // A connect interrupted by a signal is simply repeated.
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    // No socket yet, or one left by an instance that has ended.
    if (err == ENOENT || err == ECONNREFUSED)
      return {SendResult::NoListener, systemError("connect " + core::quote(path), err)};
    return {SendResult::Failed, systemError("connect " + core::quote(path), err)};
  }
  auto uid = peerUid(fd.get());
  if (!uid) return {SendResult::Failed, uid.error()};
  // Checked before any launch data is written, so arguments never reach a socket owned by another
  // user.
  if (*uid != ::geteuid()) return {SendResult::Failed, Error(core::quote(path) + " belongs to another user")};

  std::string_view rest = msg;
  while (!rest.empty()) {
    // Each send follows a poll for POLLOUT, so a partial write only shortens rest and the loop
    // waits again.
    if (!waitFor(fd.get(), POLLOUT, deadline)) return {SendResult::Failed, Error("send launch data: timed out")};
    ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {SendResult::Failed, systemError("send launch data", errno)};
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd.get(), SHUT_WR);
  // Reached after shutdown(SHUT_WR), which marks the end of the message while the read side stays
  // open for the acknowledgement.
  char ack = 0;
  for (;;) {
    if (!waitFor(fd.get(), POLLIN, deadline)) return {SendResult::Failed, Error("no answer from the running instance")};
    ssize_t n = ::recv(fd.get(), &ack, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A closed connection (n == 0) or any byte other than kAck counts as a refusal.
    if (n == 1 && ack == kAck) return {SendResult::Delivered, Error()};
    if (n < 0) return {SendResult::Failed, systemError("read answer", errno)};
    return {SendResult::Failed, Error("the running instance refused the launch data")};
  }
}

// Takes the lock at `path` without waiting: an empty Fd when another process
// holds it. A lock file unlinked by an ending instance between our open and
// our lock is not the lock any more, so the path is checked afterwards.
std::expected<Fd, Error> tryLock(const std::string& path) {
  for (;;) {
    // O_NOFOLLOW refuses a symlink at the lock path; mode 0600 matters only when the file is
    // created here.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(systemError("open " + core::quote(path), errno));
    int rc;
    do {
      rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      // EWOULDBLOCK means another process holds the lock: this is an empty Fd, not an error.
      if (errno == EWOULDBLOCK) return Fd();
      return std::unexpected(systemError("lock " + core::quote(path), errno));
    }
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) != 0) return std::unexpected(systemError("stat " + core::quote(path), errno));
    // If stat fails or finds another inode, the lock is on an unlinked file; the loop opens the
    // path afresh, and the old descriptor closes as fd leaves scope.
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return fd;
  }
}

// Listens at `path`; only called with the lock held, so a socket file found
// there is a dead instance's.
std::expected<Fd, Error> bindSocket(const std::string& path) {
  auto addr = socketAddress(path);
  if (!addr) return std::unexpected(addr.error());
  // Non-blocking, so that a peer gone between poll and accept costs nothing.
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(systemError("socket", errno));
  // On Linux the socket's own mode, less the umask, becomes the file's mode.
  ::fchmod(fd.get(), 0600);
  // A leftover socket file would make bind fail with EADDRINUSE, so it is removed first; a missing
  // file is fine.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(systemError("remove " + core::quote(path), errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(systemError("bind " + core::quote(path), errno));
  ::chmod(path.c_str(), 0600);
  // The backlog holds launches that connect before listen's task first polls.
  if (::listen(fd.get(), 16) != 0) return std::unexpected(systemError("listen " + core::quote(path), errno));
  return fd;
}

}  // namespace

// A usable XDG_RUNTIME_DIR is taken as it is; only the fallback directory is created and checked.
std::expected<std::string, Error> runtimeDirectory() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (xdg && xdg[0] == '/' && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(xdg);

  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  std::string dir = core::joinPath({base, "brevane-" + std::to_string(::geteuid())});
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(systemError("create " + core::quote(dir), errno));
  // lstat, not stat: a symlink at the path is not S_ISDIR and is refused.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(systemError("stat " + core::quote(dir), errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(Error(core::quote(dir) + " is not a directory of this user"));
  // A directory of ours with any group or other bits set is tightened to 0700 rather than refused.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(systemError("chmod " + core::quote(dir), errno));
  return dir;
}

// Shared by the Instance and the accept task. The task keeps its own reference, so the descriptors
// stay valid after release drops the Instance's reference.
struct Instance::Listener {
  Fd listenFd;
  Fd wakeRead;
  Fd wakeWrite;
};

Instance::Instance(std::string lockPath, std::string socketPath, Fd lock, Fd listener)
    : lockPath_(std::move(lockPath)),
      socketPath_(std::move(socketPath)),
      lock_(std::move(lock)),
      listenFd_(std::move(listener)) {}

Instance::~Instance() { release(); }

void Instance::listen(std::function<void(LaunchData)> onLaunch) {
  // A second call, or a call after release, does nothing, since listenFd_ was moved out or reset.
  if (listener_ || !listenFd_) return;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  listener_ = std::make_shared<Listener>(Listener{std::move(listenFd_), Fd(pipeFds[0]), Fd(pipeFds[1])});
  // The task owns what it uses, so release() need not wait for it.
  core::startTask([l = listener_, onLaunch = std::move(onLaunch)] {
    for (;;) {
      pollfd fds[2] = {{l->listenFd.get(), POLLIN, 0}, {l->wakeRead.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The byte written by release ends the task before any connection still waiting is accepted.
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLNVAL)) return;
      // The listening socket is non-blocking, so a peer gone before accept gives an empty Fd and
      // the loop polls again.
      Fd peer(::accept4(l->listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      auto uid = peerUid(peer.get());
      // Another user's connection is closed here without reading or answering, so its sender sees
      // a refusal.
      if (!uid || *uid != ::geteuid()) continue;
      auto data = receive(peer.get());
      // The peer is closed before onLaunch runs, so a slow callback does not keep the sender's
      // connection open.
      peer.reset();
      if (data) onLaunch(std::move(*data));
    }
  });
}

void Instance::release() {
  // release empties lock_, so a second call, such as the destructor's after an explicit release,
  // returns here.
  if (!lock_) return;
  if (listener_) {
    const char stop = 1;
    (void)::write(listener_->wakeWrite.get(), &stop, 1);
    listener_.reset();
  }
  ::unlink(socketPath_.c_str());
  ::unlink(lockPath_.c_str());
  listenFd_.reset();
  lock_.reset();
}

// The same deadline bounds the retry loop and every wait inside sendOnce.
std::expected<Claim, Error> claimInstance(const std::string& dir, const std::string& identifier, const LaunchData& data,
                                          Clock::duration patience) {
  const std::string lockPath = core::joinPath({dir, identifier + ".lock"});
  const std::string socketPath = core::joinPath({dir, identifier + ".sock"});
  const std::string msg = encode(data);
  const auto deadline = Clock::now() + patience;
  for (;;) {
    auto lock = tryLock(lockPath);
    if (!lock) return std::unexpected(lock.error());
    if (*lock) {
      auto listener = bindSocket(socketPath);
      if (!listener) return std::unexpected(listener.error());
      return Claim{std::make_unique<Instance>(lockPath, socketPath, std::move(*lock), std::move(*listener)), Error()};
    }
    auto [result, err] = sendOnce(socketPath, msg, deadline);
    if (result == SendResult::Delivered) return Claim{};
    // With the default 5 s patience and the 20 ms pause, a launch retries up to about 250 times,
    // trying the lock again each time, before giving up.
    if (result == SendResult::Failed || Clock::now() >= deadline)
      return Claim{nullptr, Error::wrap("hand over to the running instance", err)};
    // The running instance is still starting, or has just ended: try both again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace brevane::shell::qt
