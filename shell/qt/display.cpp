/*
 * Checks before Qt starts that its display can be reached. It opens and closes an X11 connection
 * only when X11 is the platform in play.
 */
#include "shell/qt/display.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.h"

namespace brevane::shell::qt {

core::Error checkDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string_view chosen = platform ? platform : "";
  if (!chosen.empty() && !chosen.starts_with("xcb")) return {};
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  const bool haveX11 = x11 && x11[0] != '\0';
  // With no platform chosen and no usable DISPLAY, a set WAYLAND_DISPLAY lets Qt pick Wayland, so
  // nothing is opened.
  if (chosen.empty() && !haveX11 && wayland && wayland[0] != '\0') return {};
  if (!haveX11) return core::Error("no display: DISPLAY is not set");
  Display* display = XOpenDisplay(nullptr);
  if (!display) return core::Error("no display: cannot open display " + core::quote(x11));
  XCloseDisplay(display);
  return {};
}

}  // namespace brevane::shell::qt
