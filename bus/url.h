// The address of the service's web interface.
#pragma once

#include <string>

namespace brevane::bus {

// Never fails: environment override, the service's environment file, or the default.
std::string BrevaneURL();

}  // namespace brevane::bus
