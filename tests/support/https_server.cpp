/*
 * Runs the Python HTTPS test script as a child process. Routes become a JSON argument, stdin and
 * stdout are pipes, and the first line the child prints is its port. HttpsServer owns the child's
 * pid and both pipe ends; stop() sends SIGTERM and reaps it. makeTestCertificates runs the same
 * script with --make-certs and returns the file paths it expects inside the directory.
 */
#include "tests/support/https_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/context.h"
#include "core/process.h"

extern char** environ;

namespace brevane::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kScript = BREVANE_SOURCE_DIR "/tests/support/https_server.py";
constexpr int kStartTimeoutMs = 60'000;

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", byte);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

std::string httpsRoutesJson(const std::vector<HttpsRoute>& routes) {
  std::string out = "{";
  for (const auto& r : routes) {
    // A size above 1 means an entry already follows the opening brace, so a comma is needed.
    if (out.size() > 1) out += ",";
    out += jsonString(r.path) + ":{\"status\":" + std::to_string(r.status);
    // fillerBytes wins over body; the body is not sent when it is set.
    if (r.fillerBytes) {
      out += ",\"size\":" + std::to_string(*r.fillerBytes);
    } else {
      out += ",\"body\":" + jsonString(r.body);
    }
    if (!r.location.empty()) out += ",\"location\":" + jsonString(r.location);
    // Three cases: "none" when no length is declared, an explicit number when declaredLength is
    // set, otherwise no key. Example: path "/a", status 200, body "x" yields
    // {"/a":{"status":200,"body":"x"}}.
    if (!r.declareLength) {
      out += ",\"length\":\"none\"";
    } else if (r.declaredLength) {
      out += ",\"length\":" + std::to_string(*r.declaredLength);
    }
    if (r.stall) out += ",\"stall\":true";
    if (!r.headers.empty()) {
      out += ",\"headers\":{";
      for (size_t i = 0; i < r.headers.size(); ++i) {
        if (i) out += ",";
        out += jsonString(r.headers[i].first) + ":" + jsonString(r.headers[i].second);
      }
      out += "}";
    }
    out += "}";
  }
  return out + "}";
}

std::expected<TestCertificates, std::string> makeTestCertificates(const std::string& dir) {
  auto [ctx, cancel] = core::withTimeout(core::Context::background(), std::chrono::seconds(60));
  const core::Command cmd{.path = kPython, .args = {kScript, "--make-certs", dir}, .env = std::nullopt};
  auto result = core::runCommand(ctx, cmd);
  if (result.error) return std::unexpected("make test certificates: " + result.error.message() + ": " + result.output);
  // The paths are built from dir and are not checked for existence.
  return TestCertificates{.caFile = dir + "/ca.pem", .certFile = dir + "/server.pem", .keyFile = dir + "/server.key"};
}

std::expected<HttpsServer, std::string> HttpsServer::start(const HttpsServerOptions& options) {
  int in[2];
  int out[2];
  // Both pipes are close-on-exec; dup2 in the spawn actions gives the child plain copies on stdin
  // and stdout. The Fd wrappers close whatever is open on any early return.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  core::Fd inRead(in[0]);
  core::Fd inWrite(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  core::Fd outRead(out[0]);
  core::Fd outWrite(out[1]);

  std::vector<std::string> args = {
      kPython, kScript, "--cert", options.certs.certFile, "--key", options.certs.keyFile, "--stop-on-eof"};
  if (!options.dir.empty()) args.insert(args.end(), {"--dir", options.dir});
  if (!options.routes.empty()) args.insert(args.end(), {"--routes-json", httpsRoutesJson(options.routes)});
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay alive until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  // Closes every other inherited descriptor in the child, so only the three standard streams
  // remain.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::string("start ") + kPython + ": " + std::strerror(rc));

  HttpsServer server;
  server.pid_ = pid;
  server.stdin_ = std::move(inWrite);
  // The parent drops the child's pipe ends, so read() sees end of file once the child exits
  // instead of waiting on the parent's own write end.
  inRead.reset();
  outWrite.reset();

  // The first line of the server's output is its port.
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd pfd{outRead.get(), POLLIN, 0};
    // A timeout or poll failure ends the start; an interrupted poll is retried. Returning here
    // destroys server, which stops the child.
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) {
      if (errno == EINTR) continue;
      return std::unexpected("https server did not report its port");
    }
    char buf[64];
    const ssize_t n = ::read(outRead.get(), buf, sizeof buf);
    // A zero read means the child closed stdout or exited before writing a full line.
    if (n <= 0) return std::unexpected("https server ended before reporting its port");
    line.append(buf, static_cast<size_t>(n));
  }
  // atoi reads the leading digits, so "4443\n" gives 4443; anything after the newline is
  // discarded.
  server.port_ = std::atoi(line.c_str());
  server.stdout_ = std::move(outRead);
  if (server.port_ <= 0) return std::unexpected("https server reported no port: " + line);
  return server;
}

// The moved-from object gets pid -1, so its destructor signals nothing.
HttpsServer::HttpsServer(HttpsServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      port_(std::exchange(other.port_, 0)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)) {}

HttpsServer& HttpsServer::operator=(HttpsServer&& other) noexcept {
  if (this != &other) {
    // The currently owned child is stopped before another is taken over.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    port_ = std::exchange(other.port_, 0);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
  }
  return *this;
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Reset unconditionally, so calling stop() again does nothing.
  pid_ = -1;
  stdin_.reset();
  stdout_.reset();
}

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace brevane::test
