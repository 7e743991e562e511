// Executable search along PATH, and the running program's own path.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brevane::core {

// The error value for "nothing found along PATH"; compare with is().
const Error& errNotFound();
// The error value for a match found only through an empty or relative entry.
const Error& errDot();

// Looks `name` up along `pathList` (colon-separated; an empty entry is the
// current directory). The first entry holding a non-directory the effective
// user may execute wins. A match through a relative entry is an error
// wrapping errDot(); no match is an error wrapping errNotFound().
std::expected<std::string, Error> lookPath(std::string_view name, std::string_view pathList);

// The running executable's path as the kernel reports it.
std::expected<std::string, Error> executablePath();

}  // namespace brevane::core
