// Unexported helpers of the service control layer, reachable by the tests.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/update.h"
#include "core/context.h"
#include "core/error.h"
#include "core/process.h"

namespace brevane::bus {

using EnvReader = std::function<std::string(std::string_view name)>;
using PathLookup = std::function<std::expected<std::string, core::Error>(std::string_view name)>;
using OwnPathProbe = std::function<std::expected<std::string, core::Error>()>;
using ExecutableTest = std::function<bool(const std::string& path)>;
using ExecutableFinder = std::function<std::expected<std::string, core::Error>()>;
using CommandRunner =
    std::function<core::Error(const core::Context& ctx, const std::string& path, const std::string& word)>;
using VersionReader = std::function<std::expected<std::string, core::Error>(
    const core::Context& ctx, const std::string& path, const std::string& word)>;

// The process environment as an EnvReader: "" when unset.
std::string processEnv(std::string_view name);

// Discovery.
std::expected<std::string, core::Error> findBrevaneExecutable(const EnvReader& getenv, const PathLookup& lookPath,
                                                              const OwnPathProbe& ownPath,
                                                              const ExecutableTest& isExecutable);
// An empty result means no installation was found. CheckBrevaneUpdate and UpdateBrevane turn it
// into notInstalledError.
std::expected<std::string, core::Error> findInstalledBrevaneExecutable();
std::vector<std::string> brevaneCandidatePaths(const EnvReader& getenv, const OwnPathProbe& ownPath);
bool isExecutableFile(const std::string& path);

// Running service commands.
core::Command execBrevaneCommand(const std::string& path, const std::string& word);
core::Command newBrevaneLifecycleCommand(const std::string& path, const std::string& word);
// The CommandRunner that UpdateBrevane passes to updateBrevane.
core::Error runBrevaneCommand(const core::Context& ctx, const std::string& path, const std::string& word);
// brevaneVersion and runPlatformBrevaneInstaller use this to join a failed command's error with
// its captured output.
core::Error commandOutputError(const core::Error& cause, std::string_view output);

// The combined result of a lifecycle command: captured output, whether an executable was found and
// run, and the error.
struct LifecycleOutput {
  std::string output;
  bool found = false;  // an executable was found and the command was run
  // Can be set even when found is false, for a lookup failure.
  core::Error error;
};
LifecycleOutput runBrevaneLifecycleCommandOutput(const core::Context& ctx, const std::string& word,
                                                 bool installationRequired);
// restartBrevane calls this with "restart" and installationRequired set to true.
core::Error runBrevaneLifecycleCommand(const core::Context& ctx, const std::string& word, bool installationRequired);
core::Error stopBrevane(const core::Context& ctx);

std::expected<bool, core::Error> detectBrevaneInstallation(const core::Context& ctx, const ExecutableFinder& find,
                                                           const CommandRunner& run);
std::expected<bool, core::Error> parseBrevaneRunningStatus(std::string_view output);
std::expected<bool, core::Error> parseBrevaneRunningValue(std::string_view value, std::string_view output);

// Versions, update and restart.
std::expected<BrevaneUpdateCheck, core::Error> checkBrevaneUpdate(const core::Context& ctx, const std::string& path,
                                                                  const VersionReader& readVersion);
// Runs execBrevaneCommand(path, word) and parses its output. A failed run keeps its output in the
// error. This is the VersionReader that CheckBrevaneUpdate binds.
std::expected<std::string, core::Error> brevaneVersion(const core::Context& ctx, const std::string& path,
                                                       const std::string& word);
// An "installed=" line with a real value wins. Otherwise the last plain single-token line is used.
std::expected<std::string, core::Error> parseBrevaneVersion(std::string_view output);
// Runs the "update-now" word through the given runner. A failure is wrapped with the executable's
// path.
core::Error updateBrevane(const core::Context& ctx, const std::string& path, const CommandRunner& run);
core::Error restartBrevane(const core::Context& ctx);

}  // namespace brevane::bus
