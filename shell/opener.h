// Opening an address in the user's default browser through the desktop's
// opening command, without waiting for it.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace brevane::shell {

// Starts the desktop's opening command (found along PATH) with `url` as its
// only argument and returns at once; the command is reaped on a background
// task. Fails only when the command cannot be started; what the browser then
// does is not reported.
core::Error openInBrowser(const std::string& url);

// The same with the command's name and the search path given.
core::Error openWithCommand(std::string_view command, std::string_view pathList, const std::string& url);

}  // namespace brevane::shell
