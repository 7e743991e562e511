// Single instance per user, with real processes: the probe stands in for a
// client, and brevane-client itself is launched where it matters.
#include "shell/qt/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/fd.h"
#include "tests/support/fixture.h"

extern char** environ;

namespace brevane::shell::qt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 30s;  // only ever reached when something is wrong
// The lock and socket files are named after this identifier in the runtime directory, as
// IDENTIFIER.lock and IDENTIFIER.sock.
constexpr char kIdentifier[] = "org.brevane.desktop.client";

// A child process with its standard output (and, if asked, standard error)
// on a pipe of ours. Killed and reaped when it goes away.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env, const std::string& cwd = ".",
        bool mergeStderr = false) {
    int fds[2];
    // Both pipe ends are close-on-exec. dup2 onto fd 1 (and 2) clears that flag on the copies, so
    // only those descriptors survive exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    out_ = core::Fd(fds[0]);
    // The parent's write end closes when `write` leaves scope, so readLine sees end of output once
    // every copy in the child is closed.
    core::Fd write(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write.get(), 1);
    if (mergeStderr) posix_spawn_file_actions_adddup2(&actions, write.get(), 2);
    // The child changes directory before exec, so the probe's getcwd reports `cwd`.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn does no PATH search, so argv[0] must be a path to the program.
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
  }
  ~Child() {
    // An unreaped child is always killed with SIGKILL and reaped, so a failed test leaves no
    // process behind. After wait(), pid_ is -1 and both calls are skipped.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of output, or nullopt at end of output or after `limit`.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = kPatience) {
    const auto until = Clock::now() + limit;
    for (;;) {
      // Lines already buffered are returned without polling. An unterminated tail stays in buf_
      // until its newline or readAll.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_.get(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      // `left` is recomputed on every pass, so the whole call stays within `limit`. A timeout or a
      // poll error gives nullopt.
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
      // A read of 0 means every writer has closed: end of output.
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  // All remaining output until the child closes it.
  std::string readAll() {
    std::string all;
    while (auto line = readLine()) all += *line + "\n";
    // The unterminated tail is appended last, and exchange leaves buf_ empty.
    return all + std::exchange(buf_, {});
  }

  // The exit status (or -signal), waiting at most `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = kPatience) {
    const auto until = Clock::now() + limit;
    for (;;) {
      int status = 0;
      // Polled with WNOHANG every 5 ms, so a child that never exits costs at most `limit`.
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Reset so the destructor does not signal a pid that was already reaped.
        pid_ = -1;
        // A normal exit gives its status; death by signal gives the negative signal number, for
        // example -SIGKILL.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      if (Clock::now() > until) return std::nullopt;
      ::usleep(5000);
    }
  }

  // Only sends the signal; wait() reaps the child.
  void kill(int sig) { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  core::Fd out_;
  std::string buf_;
};

// Each test has its own runtime, home and work directories, so probes of different tests never
// meet on one lock or socket.
class SingleInstanceTest : public ::testing::Test {
 protected:
  // The runtime directory is made owner-only, like an XDG runtime directory.
  SingleInstanceTest() { ::chmod(runtime.path().c_str(), 0700); }

  std::vector<std::string> env() const {
    // The environment is fixed and minimal: XDG_RUNTIME_DIR points at this test's directory, and
    // nothing naming a display is passed.
    return {"PATH=/usr/bin:/bin", "HOME=" + home.path(), "XDG_RUNTIME_DIR=" + runtime.path(), "LANG=C.UTF-8"};
  }
  std::unique_ptr<Child> probe(std::vector<std::string> args, const std::string& cwd = ".") {
    // The probe takes DIR and IDENTIFIER first, so "--listen-delay-ms N" must lead `args` to be
    // recognised.
    std::vector<std::string> argv{BREVANE_INSTANCE_PROBE, runtime.path(), kIdentifier};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>(argv, env(), cwd);
  }
  std::unique_ptr<Child> primary() {
    auto p = probe({});
    // Fails the calling test unless "primary" comes first, but still returns the child so it is
    // killed on teardown.
    EXPECT_EQ(p->readLine(), "primary");
    return p;
  }

  test::TempDir runtime;
  test::TempDir home;
  test::TempDir work;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverItsArgumentsAndEnds) {
  auto first = primary();
  // The empty last argument is why the expected line ends in "|", and "with space" must arrive as
  // one argument.
  auto later = probe({"open", "with space", ""}, work.path());
  EXPECT_EQ(later->readLine(), "handed-over");
  EXPECT_EQ(later->wait(), 0);
  EXPECT_EQ(first->readLine(), "launch " + work.path() + "|open|with space|");
  struct stat st {};
  ASSERT_EQ(::stat((runtime.path() + "/" + kIdentifier + ".sock").c_str(), &st), 0);
  // The socket file is readable and writable by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SingleInstanceTest, ConcurrentLaunchesLeaveExactlyOneInstance) {
  constexpr int kLaunches = 6;
  std::vector<std::unique_ptr<Child>> launches;
  // All six start without waiting for one another.
  for (int i = 0; i < kLaunches; ++i) launches.push_back(probe({std::to_string(i)}));
  int primaries = 0, handedOver = 0;
  Child* running = nullptr;
  for (auto& l : launches) {
    const auto line = l->readLine();
    if (line == "primary") {
      ++primaries;
      running = l.get();
    } else if (line == "handed-over") {
      ++handedOver;
      EXPECT_EQ(l->wait(), 0);
    } else {
      ADD_FAILURE() << "unexpected: " << line.value_or("<nothing>");
    }
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(handedOver, kLaunches - 1);
  ASSERT_NE(running, nullptr);
  // Each of the five handed-over launches must reach the one running instance as a launch line.
  for (int i = 0; i < kLaunches - 1; ++i) EXPECT_TRUE(running->readLine().value_or("").starts_with("launch "));
}

TEST_F(SingleInstanceTest, KilledInstanceBlocksNothing) {
  auto first = primary();
  // SIGKILL gives the probe no chance to clean up.
  first->kill(SIGKILL);
  EXPECT_EQ(first->wait(), -SIGKILL);
  // Its socket file is left behind; the next launch takes over all the same.
  auto second = primary();
  auto later = probe({"again"});
  EXPECT_EQ(later->readLine(), "handed-over");
  EXPECT_EQ(second->readLine().value_or("").ends_with("|again"), true);
}

// The first probe claims the instance but waits 1.5 s before listening. A launch started in that
// window must still hand over, and it is reported once listening starts.
TEST_F(SingleInstanceTest, LaterLaunchWaitsForAnInstanceStillStarting) {
  auto first = probe({"--listen-delay-ms", "1500"});
  ASSERT_EQ(first->readLine(), "primary");
  auto later = probe({"early"});
  EXPECT_EQ(later->readLine(), "handed-over");
  EXPECT_EQ(first->readLine().value_or("").ends_with("|early"), true);
}

TEST_F(SingleInstanceTest, LockHeldByOneThatDoesNotAnswerFailsTheHandover) {
  // Locks of separate opens conflict even within one process: this test is
  // the holder that never listens.
  const std::string lockPath = runtime.path() + "/" + kIdentifier + ".lock";
  // Opened separately from anything claimInstance opens, so its flock conflicts even within this
  // process. Nothing listens on the socket.
  core::Fd holder(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  // With a 300 ms limit the call returns quickly. It succeeds as a call but yields no instance and
  // a handOverError.
  auto claim = claimInstance(runtime.path(), kIdentifier, LaunchData{{"x"}, "/"}, 300ms);
  ASSERT_TRUE(claim.has_value()) << claim.error().message();
  EXPECT_EQ(claim->instance, nullptr);
  EXPECT_TRUE(claim->handOverError);
}

TEST_F(SingleInstanceTest, AnotherUsersLaunchIsNotTakenForOurs) {
  // Changing to another uid needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto first = primary();
  // Open the way for another user, so that only the peer check stands.
  const std::string sock = runtime.path() + "/" + kIdentifier + ".sock";
  ::chmod(runtime.path().c_str(), 0755);
  ::chmod(sock.c_str(), 0666);
  // Child exit codes: 4 if changing ids failed, 5 if connect failed, 0 if a byte came back, 3 if
  // the read got none.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(5);
    // sizeof msg - 1 drops only the terminator the literal adds; the embedded \0 bytes are sent.
    static const char msg[] = "brevane-launch/1\0/\0intruder\0";
    (void)!::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char ack;
    ::_exit(::read(fd, &ack, 1) == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);  // connected, but never answered
  // The instance must still serve its own user afterwards, and the marker must be the first launch
  // it reports.
  auto marker = probe({"marker"});
  EXPECT_EQ(marker->readLine(), "handed-over");
  EXPECT_EQ(first->readLine().value_or("").ends_with("|marker"), true);
}

TEST(RuntimeDirectoryTest, XdgDirectoryOrAPrivateFallbackOfOurs) {
  test::TempDir tmp;
  test::ScopedEnv noXdg("XDG_RUNTIME_DIR", nullptr);
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  // For example, euid 1000 with TMPDIR /tmp/x gives /tmp/x/brevane-1000.
  const std::string expected = tmp.path() + "/brevane-" + std::to_string(::geteuid());

  auto dir = runtimeDirectory();
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  EXPECT_EQ(*dir, expected);
  struct stat st {};
  // lstat, not stat, so the check sees the entry itself rather than what a symlink points to.
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::chmod(expected.c_str(), 0777);  // ours but opened up: closed again
  ASSERT_TRUE(runtimeDirectory().has_value());
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  {
    test::ScopedEnv missing("XDG_RUNTIME_DIR", (tmp.path() + "/gone").c_str());  // set, but no directory
    EXPECT_EQ(runtimeDirectory().value_or(""), expected);
  }
  {
    test::ScopedEnv present("XDG_RUNTIME_DIR", tmp.path().c_str());
    EXPECT_EQ(runtimeDirectory().value_or(""), tmp.path());
  }

  ::rmdir(expected.c_str());
  // A symlink now sits at the fallback path, and runtimeDirectory must fail rather than follow it.
  ASSERT_EQ(::symlink(tmp.path().c_str(), expected.c_str()), 0);  // not a directory of ours
  EXPECT_FALSE(runtimeDirectory().has_value());
}

// brevane-client itself.
class ClientLaunchTest : public SingleInstanceTest {
 protected:
  std::unique_ptr<Child> client(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
    std::vector<std::string> argv{BREVANE_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    auto e = env();
    e.insert(e.end(), extraEnv.begin(), extraEnv.end());
    // The real client runs in the work directory with standard error merged into the pipe, so its
    // log lines reach readLine.
    return std::make_unique<Child>(argv, e, work.path(), /*mergeStderr=*/true);
  }
};

TEST_F(ClientLaunchTest, LaterLaunchHandsOverWithoutADisplay) {
  auto first = primary();
  // With no display in the environment, the launch must still hand over, exit 0 and print nothing.
  auto later = client({"brevane://open", "--flag"});
  EXPECT_EQ(later->wait(), 0);
  EXPECT_EQ(later->readAll(), "");
  EXPECT_EQ(first->readLine(), "launch " + work.path() + "|brevane://open|--flag");
}

TEST_F(ClientLaunchTest, VersionAndHelpLeaveTheRunningInstanceAlone) {
  auto first = primary();
  for (const char* flag : {"--version", "--help"}) {
    // Each flag prints and exits 0 without handing anything to the instance.
    auto c = client({flag});
    EXPECT_EQ(c->wait(), 0);
    EXPECT_TRUE(
        c->readAll().starts_with(flag == std::string("--version") ? "brevane-client " : "Usage: brevane-client"));
  }
  auto marker = probe({"marker"});
  EXPECT_EQ(marker->readLine(), "handed-over");
  // The first launch the instance heard of is the marker.
  EXPECT_EQ(first->readLine().value_or("").ends_with("|marker"), true);
}

TEST_F(ClientLaunchTest, NoDisplayIsOneLogLineAndStatusOne) {
  // With no instance running and no display, the client must exit 1 with exactly one line that
  // mentions "no display".
  auto c = client({});
  EXPECT_EQ(c->wait(), 1);
  const std::string out = c->readAll();
  EXPECT_NE(out.find("no display"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  // It held the lock only while it ran: a new launch becomes the instance.
  primary();
}

TEST_F(ClientLaunchTest, NoTrayIsLoggedALaterLaunchOpensBrevaneAndTerminationEndsWithZero) {
  // A stand-in service that runs, and a browser that records what it opens.
  const std::string service = work.file("brevane"), browser = work.file("browser"), opened = work.file("opened");
  test::writeScript(service, "case \"$1\" in status) echo 'running: true';; version|remote-version) echo 1.0;; esac\n");
  test::writeScript(browser, "echo \"$1\" >> '" + opened + "'\n");
  // The offscreen platform gives a display but no system tray.
  auto first = client({}, {"QT_QPA_PLATFORM=offscreen", "BREVANE_EXECUTABLE=" + service, "BROWSER=" + browser,
                           "BREVANE_URL=http://127.0.0.1:9/"});
  bool logged = false;
  // Reads until the tray message. `logged` is true only if that same line also says that a later
  // launch opens Brevane.
  while (auto line = first->readLine()) {
    if (line->find("no system tray is available") != std::string::npos) {
      logged = line->find("launching brevane-client again opens Brevane") != std::string::npos;
      break;
    }
  }
  EXPECT_TRUE(logged);
  auto later = client({});
  EXPECT_EQ(later->wait(), 0);
  std::string url;
  // Polls the browser's output file for up to 2000 × 10 ms = 20 s, since the browser is started
  // separately.
  for (int i = 0; i < 2000 && url.empty(); ++i) {
    url = test::readFile(opened);
    if (url.empty()) ::usleep(10000);
  }
  EXPECT_EQ(url, "http://127.0.0.1:9/\n");

  // The session ends it (SIGTERM): status 0, and nothing left to block the next launch.
  first->kill(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
  // After the SIGTERM, neither the lock file nor the socket file may remain.
  for (const char* ext : {".lock", ".sock"})
    EXPECT_NE(::access((runtime.path() + "/" + kIdentifier + ext).c_str(), F_OK), 0) << ext;
}

}  // namespace
}  // namespace brevane::shell::qt
