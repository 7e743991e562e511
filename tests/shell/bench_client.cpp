// Benchmark of brevane-client in a private X server with a tray host (prints
// figures, asserts nothing):
// - time from launch to the tray icon being mapped, and the proportional set
//   size (PSS) of the program and all its child processes after 10 s idle,
//   for brevane-client and for a bare Qt tray program with the same menu;
// - the time a later launch takes to hand over to the running client and
//   end, against the same binary printing its version.
// Needs Xvfb and trayer on PATH; prints why and ends otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/lookpath.h"
#include "tests/support/fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A started process, killed and reaped when it goes away.
class Proc {
 public:
  Proc(std::vector<std::string> argv, const std::vector<std::string>& env, int extraFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Proc() { stop(); }
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  pid_t pid() const { return pid_; }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The parent of every process, from /proc.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  ::closedir(dir);
  return out;
}

// PSS in KiB of `root` and all its descendants, and how many processes.
std::pair<long, int> treePss(pid_t root) {
  const auto parent = parents();
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, ppid] : parent)
      if (ppid == tree[i]) tree.push_back(pid);
  long total = 0;
  for (pid_t pid : tree) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Pss:")) total += std::atol(line.c_str() + 4);
  }
  return {total, static_cast<int>(tree.size())};
}

// CPU time in ms used so far by `root` and all its descendants.
double treeCpuMs(pid_t root) {
  const auto parent = parents();
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, ppid] : parent)
      if (ppid == tree[i]) tree.push_back(pid);
  double ticks = 0;
  for (pid_t pid : tree) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 13; ++i) rest >> field;  // up to minflt..cmajflt
    double utime = 0, stime = 0;
    rest >> utime >> stime;
    ticks += utime + stime;
  }
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Whether a viewable window of process `pid` exists (the docked tray icon).
bool windowMapped(Display* display, Window w, Atom pidAtom, pid_t pid) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    const bool ours = count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    XFree(data);
    XWindowAttributes attrs;
    if (ours && XGetWindowAttributes(display, w, &attrs) && attrs.map_state == IsViewable) return true;
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, w, &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; ++i) found = windowMapped(display, children[i], pidAtom, pid);
  if (children) XFree(children);
  return found;
}

std::optional<double> waitForIcon(Display* display, pid_t pid, Clock::time_point start) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  while (msSince(start) < 30'000) {
    if (windowMapped(display, DefaultRootWindow(display), pidAtom, pid)) return msSince(start);
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Program {
  std::string name;
  std::vector<std::string> argv;
};

}  // namespace

int main() {
  const char* path = std::getenv("PATH");
  for (const char* tool : {"Xvfb", "trayer"}) {
    if (!brevane::core::lookPath(tool, path ? path : "")) {
      std::printf("bench_client: skipped, %s is not on PATH\n", tool);
      return 0;
    }
  }
  auto xvfbPath = brevane::core::lookPath("Xvfb", path);
  auto trayerPath = brevane::core::lookPath("trayer", path);

  brevane::test::TempDir tmp;
  const std::string runtime = tmp.file("runtime"), home = tmp.file("home");
  ::mkdir(runtime.c_str(), 0700);
  ::mkdir(home.c_str(), 0700);
  const std::string service = tmp.file("brevane");
  brevane::test::writeScript(service,
                             "case \"$1\" in status) echo 'running: true';; version|remote-version) echo 1.0;; esac\n");

  // A private X server on a free display number, which it reports on fd 3.
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return 1;
  Proc xvfb({*xvfbPath, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, pipeFds[1]);
  ::close(pipeFds[1]);
  std::string number;
  char c;
  pollfd p{pipeFds[0], POLLIN, 0};
  while (::poll(&p, 1, 10'000) > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(pipeFds[0]);
  if (number.empty()) {
    std::printf("bench_client: Xvfb did not start\n");
    return 1;
  }
  const std::string display = ":" + number;
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return 1;
  // Windows come and go while the tree is walked: ignore what vanished.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  const std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                     "HOME=" + home,
                                     "DISPLAY=" + display,
                                     "XDG_RUNTIME_DIR=" + runtime,
                                     "LANG=C.UTF-8",
                                     "BREVANE_EXECUTABLE=" + service,
                                     "BREVANE_URL=http://127.0.0.1:9/",
                                     "BROWSER=/bin/true"};
  Proc trayer({*trayerPath, "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
               "--heighttype", "pixel", "--height", "32"},
              env);
  std::this_thread::sleep_for(1s);

  const std::vector<Program> programs{{"minimal Qt tray", {BREVANE_MINIMAL_TRAY}},
                                      {"brevane-client", {BREVANE_CLIENT}}};
  // Runs alternate between the programs, so that a busy machine weighs on both alike.
  constexpr int kStarts = 7;
  std::vector<std::vector<double>> times(programs.size());
  for (int i = 0; i < kStarts; ++i) {
    for (size_t k = 0; k < programs.size(); ++k) {
      const auto start = Clock::now();
      Proc proc(programs[k].argv, env);
      if (auto mapped = waitForIcon(x, proc.pid(), start)) times[k].push_back(*mapped);
    }
  }
  std::printf("launch to tray icon mapped, median of %d (ms); PSS of the process tree after 10 s idle (KiB):\n",
              kStarts);
  for (size_t k = 0; k < programs.size(); ++k) {
    Proc proc(programs[k].argv, env);
    if (!waitForIcon(x, proc.pid(), Clock::now())) {
      std::printf("  %-16s icon never mapped\n", programs[k].name.c_str());
      continue;
    }
    std::this_thread::sleep_for(2s);  // start-up work done
    const double cpuBefore = treeCpuMs(proc.pid());
    std::this_thread::sleep_for(8s);
    const double idleCpu = treeCpuMs(proc.pid()) - cpuBefore;
    const auto [pss, count] = treePss(proc.pid());
    std::printf("  %-16s %7.1f ms   PSS %7ld KiB in %d process(es), CPU %.0f ms in the last 8 s\n",
                programs[k].name.c_str(), median(times[k]), pss, count, idleCpu);
  }

  // Later launches against a running client.
  constexpr int kLaunches = 20;
  Proc running({BREVANE_CLIENT}, env);
  if (!waitForIcon(x, running.pid(), Clock::now())) return 1;
  std::vector<double> handover, version;
  for (int i = 0; i < kLaunches; ++i) {
    auto start = Clock::now();
    Proc later({BREVANE_CLIENT, "again"}, env);
    const int status = later.wait();
    handover.push_back(msSince(start));
    if (status != 0) std::printf("  later launch ended with status %d\n", status);
    start = Clock::now();
    Proc v({BREVANE_CLIENT, "--version"}, env);
    v.wait();
    version.push_back(msSince(start));
  }
  std::printf("later launch, median of %d (ms): hand over and exit %.1f, --version %.1f\n", kLaunches, median(handover),
              median(version));
  XCloseDisplay(x);
  return 0;
}
