/*
 * PATH entries are tried in order, each joined with the name and cleaned, and the first executable
 * non-directory is returned. Errors wrap the shared sentinels, so callers test them with is().
 */
#include "core/lookpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/text.h"

namespace brevane::core {
namespace {

bool executableNonDirectory(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  if (::eaccess(path.c_str(), X_OK) == 0) return true;
  // Only where the access test itself is unavailable do the mode bits decide.
  if (errno == ENOSYS || errno == EPERM) return (st.st_mode & 0111) != 0;
  return false;
}

}  // namespace

const Error& errNotFound() {
  static const Error err("executable file not found in $PATH");
  return err;
}

const Error& errDot() {
  static const Error err("cannot run executable found relative to current directory");
  return err;
}

std::expected<std::string, Error> lookPath(std::string_view name, std::string_view pathList) {
  // An empty list finds nothing; without this check, splitting it would give one empty entry and
  // search the current directory.
  if (!pathList.empty()) {
    for (std::string_view dir : split(pathList, ':')) {
      // joinPath cleans "./ls" to "ls", so a match through "." or another relative entry has no
      // leading slash and is reported as errDot.
      if (dir.empty()) dir = ".";
      std::string candidate = joinPath({dir, name});
      if (!executableNonDirectory(candidate)) continue;
      if (candidate.empty() || candidate.front() != '/') {
        return std::unexpected(Error::withCause(
            "exec: " + quote(name) + ": " + errDot().message(), errDot()));
      }
      return candidate;
    }
  }
  return std::unexpected(Error::withCause("exec: " + quote(name) + ": " + errNotFound().message(), errNotFound()));
}

std::expected<std::string, Error> executablePath() {
  char buf[PATH_MAX];
  // readlink does not terminate the text, so the count it returns marks where the path ends.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return std::unexpected(systemError("readlink /proc/self/exe", errno));
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace brevane::core
