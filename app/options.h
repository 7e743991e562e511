// The client's application options.
#pragma once

#include <functional>

#include "shell/qt/application.h"

namespace brevane::app {

// The fixed single-instance identifier of every launch of the client.
inline constexpr char kInstanceIdentifier[] = "org.brevane.desktop.client";

shell::qt::ApplicationOptions newApplicationOptions(std::function<void(const shell::qt::LaunchData&)> onSecondLaunch);

}  // namespace brevane::app
