// Unexported parts of the installer, reachable by the tests.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "bus/http_client.h"
#include "bus/internal.h"
#include "core/context.h"
#include "core/error.h"
#include "core/process.h"

namespace brevane::bus {

// The largest installer script accepted, in bytes.
inline constexpr std::uint64_t kBrevaneInstallerMaxBytes = 4'194'304;

// The name of this platform's installer script; empty where there is none.
extern const std::string_view kBrevaneInstallerScriptName;

// The one error for a platform without an installer.
const core::Error& installerUnsupportedError();

// Runs the saved script (deadline context and script path in).
using InstallerRun = std::function<core::Error(const core::Context& ctx, const std::string& scriptPath)>;

// The installer address: BREVANE_INSTALLER_BASE_URL (or the built-in base)
// with `scriptName` appended as the last path element.
std::expected<std::string, core::Error> brevaneInstallerURL(const EnvReader& getenv, std::string_view scriptName);

// Downloads the script at `url` with `client` into a fresh private directory
// and runs it with `run`; the directory is gone when this returns.
core::Error installBrevane(const core::Context& ctx, const std::string& url, HttpClient& client,
                           const InstallerRun& run);

// Runs the script through the platform's command; a failure carries the
// script's trimmed output.
core::Error runPlatformBrevaneInstaller(const core::Context& ctx, const std::string& scriptPath);

// The command that runs the installer script.
std::expected<core::Command, core::Error> platformBrevaneInstallCommand(const core::Context& ctx,
                                                                        const std::string& scriptPath);

// `cmd` with the process environment, every `name` entry replaced by one
// "name=value" entry at the end.
core::Command commandWithEnvironment(core::Command cmd, std::string_view name, std::string_view value);

}  // namespace brevane::bus
