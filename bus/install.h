// Installation of the service: download of the installer script and its run.
#pragma once

#include "core/context.h"
#include "core/error.h"

namespace brevane::bus {

core::Error InstallBrevane(const core::Context& ctx);

}  // namespace brevane::bus
