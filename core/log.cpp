/*
 * Each line is stamped, given a trailing newline and passed to the test sink or standard error
 * while one mutex is held, so lines from different threads never interleave.
 */
#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace brevane::core {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

// Loops over partial writes and retries on EINTR; any other write error drops the rest silently.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void logLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const size_t len = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, len);
  line += text;
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(sinkMutex());
  if (sink()) {
    sink()(line);
  } else {
    writeAll(STDERR_FILENO, line);
  }
}

void setLogSink(LogSink s) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(s);
}

}  // namespace brevane::core
