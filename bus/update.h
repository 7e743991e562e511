// Version check, update and restart of the service.
#pragma once

#include <expected>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace brevane::bus {

struct BrevaneUpdateCheck {
  std::string installed;
  std::string latest;
  bool available = false;  // the two texts differ in any way
};

std::expected<BrevaneUpdateCheck, core::Error> CheckBrevaneUpdate(const core::Context& ctx);
core::Error UpdateBrevane(const core::Context& ctx);
core::Error RestartBrevane(const core::Context& ctx);

}  // namespace brevane::bus
