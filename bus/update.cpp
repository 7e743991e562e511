/*
 * Reads the installed and remote versions of the service by running its executable, compares them,
 * and runs its update and restart commands. Each public entry point takes serviceLock(), finds the
 * installed executable and treats an empty path as not installed. It then passes the real runners
 * into lower-level functions, which take those runners as parameters.
 */
#include "bus/update.h"

#include "bus/brevane.h"
#include "bus/internal.h"
#include "core/text.h"

namespace brevane::bus {

using core::Error;

// Two passes. Pass one takes the first "installed=" line (key in any case) whose value is neither
// empty nor "unknown". Pass two takes the last non-empty line that has no space or tab and is
// neither a "[brevane]" line nor an "installed=" line. Example: "installed=unknown\nv2" gives
// "v2".
std::expected<std::string, Error> parseBrevaneVersion(std::string_view output) {
  std::vector<std::string_view> lines;
  for (std::string_view raw : core::split(output, '\n')) lines.push_back(core::trimSpace(raw));

  static constexpr std::string_view kInstalled = "installed=";
  for (std::string_view line : lines) {
    if (!core::toLower(line).starts_with(kInstalled)) continue;
    // The value is cut from the original line, not the lowercased copy, so its case is kept.
    const std::string_view value = core::trimSpace(line.substr(kInstalled.size()));
    if (!value.empty() && core::toLower(value) != "unknown") return std::string(value);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string lower = core::toLower(*it);
    if (lower.empty() || lower.starts_with("[brevane]") || lower.starts_with(kInstalled)) continue;
    if (it->find_first_of(" \t") == std::string_view::npos) return std::string(*it);
  }
  return std::unexpected(Error("unrecognized Brevane version output: " + core::quote(core::trimSpace(output))));
}

std::expected<std::string, Error> brevaneVersion(const core::Context& ctx, const std::string& path,
                                                 const std::string& word) {
  auto result = core::runCommand(ctx, execBrevaneCommand(path, word));
  if (result.error) return std::unexpected(commandOutputError(result.error, result.output));
  return parseBrevaneVersion(result.output);
}

std::expected<BrevaneUpdateCheck, Error> checkBrevaneUpdate(const core::Context& ctx, const std::string& path,
                                                            const VersionReader& readVersion) {
  // The installed version is read first. If it fails, the remote read is skipped.
  auto installed = readVersion(ctx, path, "version");
  if (!installed) return std::unexpected(Error::wrap("read installed Brevane version", installed.error()));
  auto latest = readVersion(ctx, path, "remote-version");
  if (!latest) return std::unexpected(Error::wrap("read remote Brevane version", latest.error()));
  // Plain text comparison: any difference, in either direction, sets available.
  const bool available = *installed != *latest;
  return BrevaneUpdateCheck{std::move(*installed), std::move(*latest), available};
}

Error updateBrevane(const core::Context& ctx, const std::string& path, const CommandRunner& run) {
  if (Error err = run(ctx, path, "update-now")) return Error::wrap("update Brevane at " + path, err);
  return {};
}

Error restartBrevane(const core::Context& ctx) { return runBrevaneLifecycleCommand(ctx, "restart", true); }

std::expected<BrevaneUpdateCheck, Error> CheckBrevaneUpdate(const core::Context& ctx) {
  std::lock_guard lock(serviceLock());
  auto path = findInstalledBrevaneExecutable();
  if (!path) return std::unexpected(path.error());
  if (path->empty()) return std::unexpected(notInstalledError());
  return checkBrevaneUpdate(ctx, *path, brevaneVersion);
}

Error UpdateBrevane(const core::Context& ctx) {
  std::lock_guard lock(serviceLock());
  auto path = findInstalledBrevaneExecutable();
  if (!path) return path.error();
  if (path->empty()) return notInstalledError();
  return updateBrevane(ctx, *path, runBrevaneCommand);
}

Error RestartBrevane(const core::Context& ctx) {
  std::lock_guard lock(serviceLock());
  return restartBrevane(ctx);
}

}  // namespace brevane::bus
