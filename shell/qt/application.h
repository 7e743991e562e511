// The Qt 6 desktop shell: the application object behind shell::App.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "shell/qt/single_instance.h"
#include "shell/shell.h"

class QApplication;
class QObject;

namespace brevane::shell::qt {

struct ApplicationOptions {
  std::string name;
  std::string description;
  bool quitOnLastWindowClosed = true;
  // Single instance: the identifier and what runs, on a task of the shell's,
  // for each later launch. An empty identifier means no single instance.
  std::string identifier;
  std::function<void(const LaunchData&)> onSecondLaunch;
  // Whether a window may show web content. The web engine needs Qt's shared
  // GL context, which must be made before the application and costs about
  // 17 MiB and 150 ms at start with software GL, even if no page is shown.
  bool webContent = true;
};

class QtApp final : public App {
 public:
  // Needs a QApplication on this thread, which becomes the main thread.
  // `instance` is the single-instance lock this application holds, if any.
  explicit QtApp(const ApplicationOptions& options, std::unique_ptr<Instance> instance = nullptr);
  ~QtApp() override;
  QtApp(const QtApp&) = delete;
  QtApp& operator=(const QtApp&) = delete;

  core::Context context() const override { return context_; }
  void dispatch(Work work) override;
  void dispatchWait(Work work) override;
  void showDialog(const Dialog& dialog) override;
  void quit() override;
  core::Error openURL(const std::string& url) override;

  // The application-started event: raised once, when the run loop has
  // started; every listener runs on a task of its own.
  void onStarted(std::function<void()> listener);

  // Runs the event loop until the application terminates and returns its
  // exit status. The application context is cancelled when it returns.
  int run();

  bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }

  // Releases the single-instance lock (removing its files); done when the
  // application has terminated.
  void releaseInstance();

  // Main thread: SIGTERM, how a Linux session ends its programs, quits the
  // application like the quit operation (status 0) instead of killing it.
  void quitOnTerminateSignal();

 private:
  void terminating();

  std::thread::id mainThread_;
  core::Context context_;
  core::Canceler cancel_;
  std::unique_ptr<QObject> receiver_;  // lives on the main thread; dispatched work is posted to it
  std::unique_ptr<Instance> instance_;
  std::function<void(const LaunchData&)> onSecondLaunch_;
  std::mutex startedMutex_;
  std::vector<std::function<void()>> startedListeners_;
  bool started_ = false;
};

// Creates the application from `options` as a program's first step:
// - a later launch hands its arguments and working directory to the running
//   instance and the process ends here with status 0 (also when the handover
//   fails, after a log line), before anything of the toolkit exists;
// - without a display the process logs one line and ends with status 1;
// - otherwise the QApplication and the shell exist when it returns.
// The arguments are launch data only; none is taken as a toolkit option.
std::shared_ptr<QtApp> createApplication(int argc, char** argv, const ApplicationOptions& options);

// Ends the process with `status` at once: standard streams are flushed, but
// no destructor runs, since background tasks may still use what they touch.
[[noreturn]] void endProcess(int status);

}  // namespace brevane::shell::qt
