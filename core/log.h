// The standard logger: one line per call, "YYYY/MM/DD HH:MM:SS " in local
// time before the text, written to standard error with a single write.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace brevane::core {

void logLine(std::string_view text);

// Replaces where finished lines go (nullptr restores standard error); for tests.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

}  // namespace brevane::core
