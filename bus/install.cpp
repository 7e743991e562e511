/*
 * Builds the installer address from an environment override or a built-in HTTPS base, downloads
 * the script through an HttpClient into a fresh private temporary directory, and runs it with the
 * platform's command. ScriptDownload gets the response head and body from client.send and creates
 * the directory and file only after a 2xx head that does not announce an oversized body. finish()
 * then merges the handler's recorded failures with send's result into one error. The download owns
 * the directory, so the directory and script are removed when installBrevane returns, after the
 * run. InstallBrevane holds serviceLock() for the whole download and run.
 */
#include "bus/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "bus/brevane.h"
#include "bus/install_internal.h"
#include "core/fd.h"
#include "core/text.h"

extern char** environ;

namespace brevane::bus {

using core::Error;

namespace {

constexpr std::string_view kDefaultBaseHost = BREVANE_DOWNLOAD_HOST;
constexpr std::string_view kDefaultBasePath = "/binary/quendal/brevane/installer";

// A scheme followed by "//" and a non-empty authority: the URL parser would
// otherwise take "https:/x" or "https:///x" as the host "x".
bool hasAuthority(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view rest = text.substr(colon + 1);
  return rest.size() > 2 && rest.starts_with("//") && rest[2] != '/' && rest[2] != '?' && rest[2] != '#';
}

// A fresh private directory in the system's temporary directory, removed with
// everything in it when the object goes away.
class InstallerDirectory {
 public:
  // mkdtemp rewrites the XXXXXX in pattern in place and creates the directory with mode 0700, so
  // pattern then holds the real path. An empty TMPDIR counts as unset.
  static std::expected<InstallerDirectory, Error> create() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brevane-installer-XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::unexpected(core::systemError("mkdir " + pattern, errno));
    return InstallerDirectory(std::move(pattern));
  }
  // The moved-from object is left with an empty path, so its destructor removes nothing and only
  // one owner deletes the directory.
  InstallerDirectory(InstallerDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  InstallerDirectory& operator=(InstallerDirectory&&) = delete;
  InstallerDirectory(const InstallerDirectory&) = delete;
  InstallerDirectory& operator=(const InstallerDirectory&) = delete;
  // Removal errors are ignored, because a destructor has no way to report them.
  ~InstallerDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  // Private, so create() is the only way to get an object, and every path_ names a directory that
  // mkdtemp made.
  explicit InstallerDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

Error downloadError(std::string_view detail) { return Error("download Brevane installer: " + std::string(detail)); }

Error exceedsError() {
  return downloadError("response exceeds " + std::to_string(kBrevaneInstallerMaxBytes) + " bytes");
}

// Saves the final response's body as the script, after checking the head. It
// stops reading one byte past the size limit, so an oversized script is
// recognised without reading it all.
class ScriptDownload final : public HttpResponseHandler {
 public:
  explicit ScriptDownload(std::string fileName) : fileName_(std::move(fileName)) {}

  // headSeen_ is set before the checks so that finish() can tell a refused head from no response
  // at all. Example: status 304 fails here. The announced length is only checked when present;
  // onBody enforces the limit either way. The directory is made only after the head passes, so a
  // refused response leaves nothing on disk.
  bool onHead(const HttpResponseHead& head) override {
    headSeen_ = true;
    if (head.status < 200 || head.status > 299) {
      failure_ = downloadError("unexpected HTTP status " + head.statusText);
      return false;
    }
    if (head.contentLength && *head.contentLength > kBrevaneInstallerMaxBytes) {
      failure_ = exceedsError();
      return false;
    }
    auto dir = InstallerDirectory::create();
    if (!dir) {
      failure_ = Error::wrap("create Brevane installer directory", dir.error());
      return false;
    }
    dir_.emplace(std::move(*dir));
    scriptPath_ = dir_->path() + "/" + fileName_;
    // O_EXCL and O_NOFOLLOW make open fail unless it creates a new file, and it will not follow a
    // symlink. Mode 0600 keeps the script readable only by the owner.
    file_.reset(::open(scriptPath_.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600));
    if (!file_) {
      failure_ = Error::wrap("create Brevane installer file", core::systemError("open " + scriptPath_, errno));
      return false;
    }
    return true;
  }

  bool onBody(std::string_view piece) override {
    // written_ never exceeds the limit plus one, so room cannot wrap below zero. Example: with
    // limit M, written_ = M-2 and a 10-byte piece, room is 3. Three bytes are written, written_
    // becomes M+1, and the limit is flagged below.
    const std::uint64_t room = kBrevaneInstallerMaxBytes + 1 - written_;
    if (piece.size() > room) piece = piece.substr(0, room);
    while (!piece.empty()) {
      const ssize_t n = ::write(file_.get(), piece.data(), piece.size());
      if (n < 0) {
        // An interrupted write is retried. Short writes loop until the piece is used up.
        if (errno == EINTR) continue;
        copyError_ = core::systemError("write " + scriptPath_, errno);
        return false;
      }
      written_ += static_cast<std::uint64_t>(n);
      piece.remove_prefix(static_cast<size_t>(n));
    }
    // Returning false here sets limitReached_, which finish() uses to report the size instead of
    // send's result.
    if (written_ > kBrevaneInstallerMaxBytes) {
      limitReached_ = true;
      return false;
    }
    return true;
  }

  // What the exchange's outcome means for the installation, after send().
  Error finish(const Error& sent) {
    // Checks go in order: a head refusal, then no head at all, then write errors, then close
    // errors, then size.
    if (failure_) return failure_;
    if (!headSeen_) return Error::wrap("download Brevane installer", sent ? sent : Error("no response"));
    Error copy = copyError_;
    // send's error is used only when no write failed and the limit was not reached. When the limit
    // was reached, the size error further down describes the outcome.
    if (!copy && sent && !limitReached_) copy = sent;
    Error closed;
    // The file is closed before the script is run, and the close result is checked. release()
    // hands the descriptor over so core::Fd does not close it a second time.
    if (file_.valid() && ::close(file_.release()) != 0) closed = core::systemError("close " + scriptPath_, errno);
    if (copy) return Error::wrap("save Brevane installer", copy);
    if (closed) return Error::wrap("close Brevane installer", closed);
    // A 2xx response with no body bytes is treated as a failure, not run as an empty script.
    if (written_ == 0) return downloadError("empty response");
    if (written_ > kBrevaneInstallerMaxBytes) return exceedsError();
    return {};
  }

  // Stays empty unless onHead got as far as creating the directory.
  const std::string& scriptPath() const { return scriptPath_; }

 private:
  std::string fileName_;
  bool headSeen_ = false;
  bool limitReached_ = false;
  Error failure_;
  Error copyError_;
  // Bytes written to the file: at most kBrevaneInstallerMaxBytes + 1.
  std::uint64_t written_ = 0;
  std::string scriptPath_;
  core::Fd file_;
  std::optional<InstallerDirectory> dir_;  // declared last: removed before anything else goes
};

// The last element of a URL path, as the saved script's name.
std::expected<std::string, Error> scriptFileName(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  // Trailing slashes are dropped first. If there is no slash, rfind returns npos, and npos + 1 is
  // 0, so the whole text is taken. Example: "/a/getbrevane.sh/" gives "getbrevane.sh"; "/" gives
  // "" and fails.
  const std::string name(path.substr(path.rfind('/') + 1));
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(Error("no file name in the installer address"));
  }
  return name;
}

}  // namespace

const Error& installerUnsupportedError() {
  // A function-local static, built on first call and returned by reference each time.
  static const Error err("Brevane installation is only supported on Windows and macOS");
  return err;
}

std::expected<std::string, Error> brevaneInstallerURL(const EnvReader& getenv, std::string_view scriptName) {
  // An empty script name marks a platform with no installer script, so no address is built.
  if (scriptName.empty()) return std::unexpected(installerUnsupportedError());
  std::string base(core::trimSpace(getenv("BREVANE_INSTALLER_BASE_URL")));
  if (base.empty()) base = "https://" + std::string(kDefaultBaseHost) + std::string(kDefaultBasePath);

  auto url = Url::parse(base);
  // hasAuthority checks the raw text, because the parser would accept "https:/x" with host "x".
  // Only https is allowed.
  if (!url || url->scheme() != "https" || url->host().empty() || !hasAuthority(base)) {
    return std::unexpected(Error("invalid BREVANE_INSTALLER_BASE_URL: " + core::quote(base)));
  }
  // Trailing slashes are stripped so exactly one slash joins base and name. Example: path
  // "/p/installer/" becomes "/p/installer/getbrevane.sh".
  std::string path = url->path();
  while (path.ends_with('/')) path.pop_back();
  if (Error err = url->setPath(path + "/" + std::string(scriptName))) {
    return std::unexpected(Error("invalid BREVANE_INSTALLER_BASE_URL: " + core::quote(base)));
  }
  return url->text();
}

Error installBrevane(const core::Context& ctx, const std::string& url, HttpClient& client, const InstallerRun& run) {
  auto request = newHttpGetRequest(url);
  if (!request) return Error::wrap("create Brevane installer request", request.error());
  // The name comes from the parsed request path, so an address without a file name fails before
  // any network use.
  auto name = scriptFileName(request->path);
  if (!name) return Error::wrap("create Brevane installer request", name.error());

  ScriptDownload download(std::move(*name));
  // send's result goes straight into finish(). download lives until return, so its directory
  // outlasts the run on the next line.
  if (Error err = download.finish(client.send(ctx, *request, download))) return err;
  if (Error err = run(ctx, download.scriptPath())) return Error::wrap("run Brevane installer", err);
  return {};
}

core::Command commandWithEnvironment(core::Command cmd, std::string_view name, std::string_view value) {
  // The prefix includes '=', so only exact name matches are dropped. Example: with name FOO,
  // "FOO=1" goes, "FOOBAR=2" stays, and "FOO=value" is appended last.
  const std::string prefix = std::string(name) + "=";
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with(prefix)) env.emplace_back(text);
  }
  env.push_back(prefix + std::string(value));
  cmd.env = std::move(env);
  return cmd;
}

Error runPlatformBrevaneInstaller(const core::Context& ctx, const std::string& scriptPath) {
  auto cmd = platformBrevaneInstallCommand(ctx, scriptPath);
  if (!cmd) return cmd.error();
  // On failure, the command's captured output is joined to the error by commandOutputError.
  auto result = core::runCommand(ctx, *cmd);
  if (!result.error) return {};
  return commandOutputError(result.error, result.output);
}

Error InstallBrevane(const core::Context& ctx) {
  // The lock is held through the whole download and run.
  std::lock_guard lock(serviceLock());
  auto url = brevaneInstallerURL(processEnv, kBrevaneInstallerScriptName);
  if (!url) return url.error();
  auto client = newHttpClient({.timeout = std::chrono::seconds(120), .maxRedirects = 10});
  return installBrevane(ctx, *url, *client, runPlatformBrevaneInstaller);
}

}  // namespace brevane::bus
