// The per-user places of the service's environment file and the home
// directory lookup on Unix systems.
#include "bus/url_internal.h"
#include "core/text.h"

namespace brevane::bus {

std::vector<std::string> platformBrevaneEnvPaths(const EnvReader& readEnv, const HomeDirLookup& homeDir) {
  std::string home(core::trimSpace(readEnv("HOME")));
  if (home.empty()) {
    if (auto found = homeDir()) home = std::move(*found);
  }
  if (home.empty()) return {};
  return {core::joinPath({home, ".brevane", "data", "brevane.env"}),
          core::joinPath({home, ".local", "share", "brevane", "data", "brevane.env"})};
}

// Only HOME is consulted, not the password database: an empty HOME is a failure.
std::expected<std::string, core::Error> userHomeDir() {
  std::string home = processEnv("HOME");
  if (home.empty()) return std::unexpected(core::Error("$HOME is not defined"));
  return home;
}

}  // namespace brevane::bus
