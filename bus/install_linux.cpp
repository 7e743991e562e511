// The installer command of the platforms that have an installer script.
#include "bus/install_internal.h"

namespace brevane::bus {

#if defined(__linux__) || defined(__APPLE__)

// Used both as the last element of the download address and as the saved file's name.
const std::string_view kBrevaneInstallerScriptName = "getbrevane.sh";

std::expected<core::Command, core::Error> platformBrevaneInstallCommand(const core::Context&,
                                                                        const std::string& scriptPath) {
  // Runs the script with bash and the argument "install". BREVANE_PROMPT_USE_STDIN is forced to
  // "0", replacing any inherited value.
  core::Command cmd{.path = "/bin/bash", .args = {scriptPath, "install"}, .env = std::nullopt};
  return commandWithEnvironment(std::move(cmd), "BREVANE_PROMPT_USE_STDIN", "0");
}

#else

// The empty name makes brevaneInstallerURL fail with installerUnsupportedError before any
// download.
const std::string_view kBrevaneInstallerScriptName = "";

std::expected<core::Command, core::Error> platformBrevaneInstallCommand(const core::Context&, const std::string&) {
  return std::unexpected(installerUnsupportedError());
}

#endif

}  // namespace brevane::bus
