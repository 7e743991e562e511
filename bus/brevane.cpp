/*
 * Finds the service executable and runs its lifecycle words (status, start, stop) as child
 * processes, turning their exit status and output into results. Discovery takes its environment
 * reader, PATH lookup, own-path probe and executable test as parameters, and
 * findInstalledBrevaneExecutable binds the process versions. Each exported operation holds
 * serviceLock() for its whole run; the lower-case helpers take no lock. A missing executable is an
 * empty path, not an error, and each caller decides whether that means false, no result, or
 * notInstalledError().
 */
#include "bus/brevane.h"

#include <cerrno>
#include <cstdlib>

#include "bus/internal.h"
#include "core/lookpath.h"
#include "core/text.h"

namespace brevane::bus {

using core::Error;

// A function-local static, so the mutex exists before its first use from any thread; it is not
// recursive, so a holder must call only the unlocked helpers.
std::mutex& serviceLock() {
  static std::mutex lock;
  return lock;
}

// Always the same object, so callers can tell "not installed" apart from every other failure by
// identity.
const Error& notInstalledError() {
  static const Error err("Brevane is not installed");
  return err;
}

// An unset variable and an empty one both read as "".
std::string processEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

// Order: a non-blank BREVANE_EXECUTABLE wins outright, with no fallback when it is not executable;
// then "brevane" on PATH; then the fixed candidate places. Nothing found is an empty path, not an
// error.
std::expected<std::string, Error> findBrevaneExecutable(const EnvReader& getenv, const PathLookup& lookPath,
                                                        const OwnPathProbe& ownPath,
                                                        const ExecutableTest& isExecutable) {
  const std::string configured(core::trimSpace(getenv("BREVANE_EXECUTABLE")));
  if (!configured.empty()) {
    // Only the configured path is cleaned; PATH and candidate results are returned as produced.
    if (isExecutable(configured)) return core::cleanPath(configured);
    return std::unexpected(Error("BREVANE_EXECUTABLE is not executable: " + configured));
  }
  // A failed or empty PATH lookup is not reported; the search just moves on to the candidates.
  if (auto found = lookPath("brevane"); found && !found->empty()) return *found;
  for (const auto& candidate : brevaneCandidatePaths(getenv, ownPath)) {
    if (isExecutable(candidate)) return candidate;
  }
  return std::string();
}

std::expected<std::string, Error> findInstalledBrevaneExecutable() {
  return findBrevaneExecutable(
      processEnv, [](std::string_view name) { return core::lookPath(name, processEnv("PATH")); },
      core::executablePath, isExecutableFile);
}

core::Command execBrevaneCommand(const std::string& path, const std::string& word) {
  return core::Command{.path = path, .args = {word}, .env = std::nullopt};
}

// Appends the trimmed command output to the cause's message, e.g. cause "exit status 1" with
// output " boom\n" gives "exit status 1: boom"; blank output returns the cause unchanged.
Error commandOutputError(const Error& cause, std::string_view output) {
  const std::string_view detail = core::trimSpace(output);
  if (detail.empty()) return cause;
  return Error::withCause(cause.message() + ": " + std::string(detail), cause);
}

// Runs the plain exec form, not newBrevaneLifecycleCommand; success is an empty Error.
Error runBrevaneCommand(const core::Context& ctx, const std::string& path, const std::string& word) {
  auto result = core::runCommand(ctx, execBrevaneCommand(path, word));
  if (result.error) return commandOutputError(result.error, result.output);
  return {};
}

// With no executable, `found` stays false and the error is set only when installationRequired, so
// status and stop quietly do nothing while start fails with notInstalledError().
LifecycleOutput runBrevaneLifecycleCommandOutput(const core::Context& ctx, const std::string& word,
                                                 bool installationRequired) {
  LifecycleOutput out;
  auto path = findInstalledBrevaneExecutable();
  if (!path) {
    out.error = path.error();
    return out;
  }
  if (path->empty()) {
    if (installationRequired) out.error = notInstalledError();
    return out;
  }
  out.found = true;
  auto result = core::runCommand(ctx, newBrevaneLifecycleCommand(*path, word));
  out.output = std::move(result.output);
  // The output is kept even on failure, for callers that parse it.
  if (result.error) out.error = commandOutputError(result.error, out.output);
  return out;
}

Error runBrevaneLifecycleCommand(const core::Context& ctx, const std::string& word, bool installationRequired) {
  return runBrevaneLifecycleCommandOutput(ctx, word, installationRequired).error;
}

// Takes no lock, so it can run under serviceLock() held by its caller; StopBrevane is the locking
// form.
Error stopBrevane(const core::Context& ctx) { return runBrevaneLifecycleCommand(ctx, "stop", false); }

// A status command that runs and succeeds means installed. On failure, an ended context is
// reported as its error; a vanished executable means not installed; any other failure still counts
// as installed, since the executable was found.
std::expected<bool, Error> detectBrevaneInstallation(const core::Context& ctx, const ExecutableFinder& find,
                                                     const CommandRunner& run) {
  auto path = find();
  if (!path) return std::unexpected(path.error());
  if (path->empty()) return false;
  const Error err = run(ctx, *path, "status");
  if (!err) return true;
  if (Error ctxErr = ctx.err()) return std::unexpected(ctxErr);
  // The executable (or the interpreter it names) vanished before the start.
  if (core::hasCode(err, ENOENT) || core::is(err, core::errNotFound())) return false;
  return true;
}

// Matches the already lower-cased, trimmed value exactly; the error quotes the whole output, not
// the value.
std::expected<bool, Error> parseBrevaneRunningValue(std::string_view value, std::string_view output) {
  if (value == "true" || value == "running" || value == "service" || value == "background" ||
      value == "foreground") {
    return true;
  }
  if (value == "false" || value == "stopped") return false;
  return std::unexpected(Error("unrecognized Brevane running status: " + core::quote(core::trimSpace(output))));
}

// The first line containing "running:" anywhere, or starting with "running=", decides; later lines
// are not read. E.g. "State: Running: Service" becomes "state: running: service", value "service",
// true. No such line parses "", which is an error.
std::expected<bool, Error> parseBrevaneRunningStatus(std::string_view output) {
  for (std::string_view raw : core::split(output, '\n')) {
    const std::string line = core::toLower(core::trimSpace(raw));
    static constexpr std::string_view kColon = "running:";
    static constexpr std::string_view kEquals = "running=";
    if (const size_t at = line.find(kColon); at != std::string::npos) {
      return parseBrevaneRunningValue(core::trimSpace(std::string_view(line).substr(at + kColon.size())), output);
    }
    if (line.starts_with(kEquals)) {
      return parseBrevaneRunningValue(core::trimSpace(std::string_view(line).substr(kEquals.size())), output);
    }
  }
  return parseBrevaneRunningValue("", output);
}

std::expected<bool, Error> BrevaneInstalled(const core::Context& ctx) {
  std::lock_guard lock(serviceLock());
  return detectBrevaneInstallation(ctx, findInstalledBrevaneExecutable, runBrevaneCommand);
}

// No executable means not running rather than an error; a failing status command is reported
// before any output is parsed.
std::expected<bool, Error> BrevaneRunning(const core::Context& ctx) {
  std::lock_guard lock(serviceLock());
  auto result = runBrevaneLifecycleCommandOutput(ctx, "status", false);
  if (result.error) return std::unexpected(result.error);
  if (!result.found) return false;
  return parseBrevaneRunningStatus(result.output);
}

// The only lifecycle operation that treats a missing executable as an error.
Error StartBrevane(const core::Context& ctx) {
  std::lock_guard lock(serviceLock());
  return runBrevaneLifecycleCommand(ctx, "start", true);
}

Error StopBrevane(const core::Context& ctx) {
  std::lock_guard lock(serviceLock());
  return stopBrevane(ctx);
}

}  // namespace brevane::bus
