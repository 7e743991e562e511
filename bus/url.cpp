#include "bus/url.h"

namespace brevane::bus {

std::string BrevaneURL() { return "http://127.0.0.1:3333"; }

}  // namespace brevane::bus
