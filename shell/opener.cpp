#include "shell/opener.h"

#include <cstdlib>

#include "core/lookpath.h"
#include "core/process.h"

namespace brevane::shell {
namespace {

#ifdef __APPLE__
constexpr std::string_view kOpenCommand = "open";
#else
constexpr std::string_view kOpenCommand = "xdg-open";
#endif

}  // namespace

core::Error openInBrowser(const std::string& url) {
  const char* path = std::getenv("PATH");
  return openWithCommand(kOpenCommand, path ? path : "", url);
}

core::Error openWithCommand(std::string_view command, std::string_view pathList, const std::string& url) {
  auto found = core::lookPath(command, pathList);
  if (!found) return found.error();
  auto child = core::startCommand(core::Command{*found, {url}, std::nullopt});
  if (!child) return child.error();
  // Not waited for here: the Process reaps the child on a background task
  // when it goes out of scope.
  return {};
}

}  // namespace brevane::shell
