// Whether the toolkit will find a display, decided before it is started:
// Qt aborts the process when its display cannot be opened.
#pragma once

#include "core/error.h"

namespace brevane::shell::qt {

// Empty when a display can be used: a platform other than X11 chosen through
// QT_QPA_PLATFORM (offscreen, wayland, ...) is trusted, and an X11 display
// is opened once and closed again. Otherwise one line saying why not.
core::Error checkDisplay();

}  // namespace brevane::shell::qt
