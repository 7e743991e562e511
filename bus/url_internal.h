// Unexported parts of the service address resolution, reachable by the tests.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus/internal.h"
#include "bus/url_parse.h"
#include "core/error.h"

struct ifaddrs;

namespace brevane::bus {

// The address used when nothing else names one.
inline constexpr std::string_view defaultBrevaneURL = "http://127.0.0.1:3333";

// The user's home directory, or a failure.
using HomeDirLookup = std::function<std::expected<std::string, core::Error>()>;
// Opens a file for reading.
using FileOpener = std::function<std::expected<std::unique_ptr<ByteStream>, core::Error>(const std::string& path)>;
// A private LAN address of this machine, or "".
using LANHostLookup = std::function<std::string()>;

// The whole resolution: override, environment files in order, default.
std::string resolveBrevaneURL(const EnvReader& readEnv, const HomeDirLookup& homeDir, const FileOpener& openFile,
                              const LANHostLookup& lanHost);

// The candidate environment files, without repeats.
std::vector<std::string> brevaneEnvPaths(const EnvReader& readEnv, const HomeDirLookup& homeDir);
// The per-user default places: none when no home directory is known, else two.
std::vector<std::string> platformBrevaneEnvPaths(const EnvReader& readEnv, const HomeDirLookup& homeDir);
// Expands a leading "~" ("~", "~/...", "~\...") and cleans the path lexically.
std::string expandHome(std::string_view path, const HomeDirLookup& homeDir);
// Cleans every path and keeps the first of each.
std::vector<std::string> uniquePaths(const std::vector<std::string>& paths);

// The real operations bound by BrevaneURL.
std::expected<std::string, core::Error> userHomeDir();
std::expected<std::unique_ptr<ByteStream>, core::Error> openForReading(const std::string& path);
std::string privateLANHost();
// The first private, non-loopback address in an interface list, in list order.
std::string firstPrivateHost(const ifaddrs* list);

}  // namespace brevane::bus
