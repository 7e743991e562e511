/*
 * Finds the address of the service's web interface. BREVANE_URL is used if set. Otherwise the
 * first environment file (BREVANE_DATA's, then the platform places) with a valid HOST and PORT is
 * used. Otherwise the default is returned. A wildcard HOST is replaced by BREVANE_PUBLIC_HOST, a
 * private LAN address of this machine, or 127.0.0.1. BrevaneURL binds the real environment, home
 * lookup, file opener and interface scan into resolveBrevaneURL, which takes them as parameters.
 */
#include "bus/url.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "bus/url_internal.h"
#include "core/fd.h"
#include "core/text.h"

namespace brevane::bus {

using core::trimSpace;

namespace {

constexpr std::string_view envFileName = "brevane.env";

// Strips every leading and trailing bracket. Example: "[::1]" gives "::1"; "[]" gives "".
std::string_view trimBrackets(std::string_view s) {
  std::size_t first = s.find_first_not_of("[]");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of("[]") - first + 1);
}

std::string hostPortURL(std::string_view host, std::string_view port) {
  // "+80" is a valid port number but no valid URL port: drop the sign.
  if (port.starts_with('+')) port.remove_prefix(1);
  std::string url = "http://";
  if (host.find(':') != std::string_view::npos) {
    url.append("[").append(host).append("]");
  } else {
    url.append(host);
  }
  return url.append(":").append(port);
}

class FileStream final : public ByteStream {
 public:
  explicit FileStream(core::Fd fd) : fd_(std::move(fd)) {}
  // Retries on EINTR. Returns -1 for any other error, including EAGAIN on the non-blocking
  // descriptor, and 0 at end of file.
  std::ptrdiff_t read(std::span<char> buf) override {
    while (true) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }
  core::Error close() override {
    // Repeated calls are harmless: after release() the Fd is empty.
    if (!fd_) return {};
    if (::close(fd_.release()) != 0) return core::systemError("close", errno);
    return {};
  }

 private:
  core::Fd fd_;
};

bool isPrivate(const in_addr& addr) {
  uint32_t a = ntohl(addr.s_addr);
  return (a >> 24) == 10 || (a >> 20) == 0xac1 || (a >> 16) == 0xc0a8;  // 10/8, 172.16/12, 192.168/16
}

}  // namespace

std::string resolveBrevaneURL(const EnvReader& readEnv, const HomeDirLookup& homeDir, const FileOpener& openFile,
                              const LANHostLookup& lanHost) {
  // The override is returned as written, with no validation.
  if (std::string override(trimSpace(readEnv("BREVANE_URL"))); !override.empty()) return override;
  // A file that cannot be opened is skipped. Any failure to open or parse falls through to the
  // next candidate.
  for (const std::string& path : brevaneEnvPaths(readEnv, homeDir)) {
    auto stream = openFile(path);
    if (!stream) continue;
    EnvValues values = readEnvValues(**stream);
    (void)(*stream)->close();
    stream->reset();

    auto value = [&](std::string_view key) {
      auto it = values.find(key);
      return it == values.end() ? std::string_view() : trimSpace(it->second);
    };
    std::string_view port = value("PORT");
    std::string_view host = value("HOST");
    // An invalid pair moves on to the next file, not straight to the default.
    if (!validHostAndPort(host, port)) continue;
    // Brackets are removed after validation, so "[::]" becomes "::" and counts as a wildcard, and
    // "[]" becomes "".
    host = trimBrackets(host);
    if (!isWildcardHost(host)) return hostPortURL(host, port);

    std::string replacement(trimSpace(readEnv("BREVANE_PUBLIC_HOST")));
    if (replacement.empty()) replacement = lanHost();
    // A missing LAN address arrives as "", which fails validHost and falls back to loopback.
    if (!validHost(replacement)) replacement = "127.0.0.1";
    return hostPortURL(replacement, port);
  }
  return std::string(defaultBrevaneURL);
}

std::vector<std::string> brevaneEnvPaths(const EnvReader& readEnv, const HomeDirLookup& homeDir) {
  std::vector<std::string> paths;
  // A BREVANE_DATA file goes first, so it wins over the platform places.
  if (std::string data(trimSpace(readEnv("BREVANE_DATA"))); !data.empty()) {
    paths.push_back(core::joinPath({expandHome(data, homeDir), envFileName}));
  }
  for (std::string& path : platformBrevaneEnvPaths(readEnv, homeDir)) paths.push_back(std::move(path));
  return uniquePaths(paths);
}

std::string expandHome(std::string_view path, const HomeDirLookup& homeDir) {
  // Only "~" alone or followed by a slash or backslash is expanded; "~user" is only cleaned.
  // substr(2) below drops the "~/" or "~\".
  if (path != "~" && !path.starts_with("~/") && !path.starts_with("~\\")) return core::cleanPath(path);
  auto home = homeDir();
  // With no usable home directory, the "~" stays in place.
  if (!home || trimSpace(*home).empty()) return core::cleanPath(path);
  if (path == "~") return core::cleanPath(*home);
  return core::joinPath({*home, path.substr(2)});
}

std::vector<std::string> uniquePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> unique;
  for (const std::string& path : paths) {
    std::string cleaned = core::cleanPath(path);
    // A linear search keeps the first occurrence, so the list order stays the same.
    if (std::find(unique.begin(), unique.end(), cleaned) == unique.end()) unique.push_back(std::move(cleaned));
  }
  return unique;
}

std::expected<std::unique_ptr<ByteStream>, core::Error> openForReading(const std::string& path) {
  // Non-blocking, so that a FIFO put where the file belongs cannot stall the
  // caller in open() or read(); regular files are unaffected.
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(core::systemError("open " + path, errno));
  return std::make_unique<FileStream>(std::move(fd));
}

std::string firstPrivateHost(const ifaddrs* list) {
  // Entries without an address are skipped. The first match in list order wins.
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const sockaddr* addr = entry->ifa_addr;
    if (addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr->sa_family == AF_INET) {
      const in_addr& v4 = reinterpret_cast<const sockaddr_in*>(addr)->sin_addr;
      if (!isPrivate(v4)) continue;  // loopback, link-local and public alike
      if (inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr) return text;
    } else if (addr->sa_family == AF_INET6) {
      const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
      // Masking the low bit accepts both fc and fd as the first byte.
      if ((v6.s6_addr[0] & 0xfe) != 0xfc) continue;  // only unique local fc00::/7 (never ::1 or fe80::/10)
      if (inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr) return text;
    }
  }
  return "";
}

std::string privateLANHost() {
  ifaddrs* list = nullptr;
  // A failed interface scan gives "", which the caller replaces with 127.0.0.1.
  if (::getifaddrs(&list) != 0) return "";
  // The list is freed on return, after the result has been copied into the returned string.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  return firstPrivateHost(list);
}

std::string BrevaneURL() { return resolveBrevaneURL(processEnv, userHomeDir, openForReading, privateLANHost); }

}  // namespace brevane::bus
