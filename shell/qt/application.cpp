#include "shell/qt/application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <future>

#include "core/log.h"
#include "core/task.h"
#include "shell/opener.h"
#include "shell/qt/display.h"

namespace brevane::shell::qt {
namespace {

// A failure inside dispatched work ends the process: the main thread's state
// is unknown afterwards.
void runGuarded(const Work& work) {
  try {
    work();
  } catch (const std::exception& e) {
    core::logLine(std::string("dispatched work failed: ") + e.what());
    endProcess(1);
  } catch (...) {
    core::logLine("dispatched work failed: unknown exception");
    endProcess(1);
  }
}

QMessageBox::Icon iconOf(DialogKind kind) {
  switch (kind) {
    case DialogKind::Information:
      return QMessageBox::Information;
    case DialogKind::Question:
      return QMessageBox::Question;
    case DialogKind::Warning:
      return QMessageBox::Warning;
    case DialogKind::Error:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

// Written by the SIGTERM handler, read on the main thread.
int terminatePipe[2] = {-1, -1};

void onTerminateSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(terminatePipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QtApp::QtApp(const ApplicationOptions& options, std::unique_ptr<Instance> instance)
    : mainThread_(std::this_thread::get_id()),
      receiver_(std::make_unique<QObject>()),
      instance_(std::move(instance)),
      onSecondLaunch_(options.onSecondLaunch) {
  auto [ctx, cancel] = core::withCancel(core::Context::background());
  context_ = std::move(ctx);
  cancel_ = std::move(cancel);
  if (!options.name.empty()) QCoreApplication::setApplicationName(QString::fromStdString(options.name));
  QApplication::setQuitOnLastWindowClosed(options.quitOnLastWindowClosed);
  // However the application is told to end (our quit, the session), the
  // context goes first, before any window is destroyed.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, receiver_.get(), [this] { terminating(); });
}

QtApp::~QtApp() { terminating(); }

void QtApp::terminating() { cancel_.cancel(); }

void QtApp::dispatch(Work work) {
  if (onMainThread()) {
    runGuarded(work);
    return;
  }
  // Events posted to one receiver are delivered in the order posted.
  QMetaObject::invokeMethod(
      receiver_.get(), [work = std::move(work)] { runGuarded(work); }, Qt::QueuedConnection);
}

void QtApp::dispatchWait(Work work) {
  if (onMainThread()) {
    runGuarded(work);
    return;
  }
  // Shared: the main thread may still be inside set_value when this
  // thread wakes and returns.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  dispatch([&work, done] {
    runGuarded(work);
    done->set_value();
  });
  finished.wait();
}

void QtApp::showDialog(const Dialog& dialog) {
  if (!onMainThread()) {
    dispatchWait([this, &dialog] { showDialog(dialog); });
    return;
  }
  QMessageBox box(iconOf(dialog.kind), QString::fromStdString(dialog.title), QString::fromStdString(dialog.message));
  // Messages carry outside text (service output): never read it as markup.
  box.setTextFormat(Qt::PlainText);
  // One role for every button keeps them in the order given on every
  // platform's layout; Return and Escape are bound explicitly.
  std::vector<QPushButton*> buttons;
  for (const auto& b : dialog.buttons) {
    QPushButton* button = box.addButton(QString::fromStdString(b.label), QMessageBox::ActionRole);
    if (b.isDefault) box.setDefaultButton(button);
    if (b.isCancel) box.setEscapeButton(button);
    buttons.push_back(button);
  }
  if (dialog.buttons.empty()) box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  if (context_.done()) return;  // the application ended while the dialog was open
  QAbstractButton* pressed = box.clickedButton();
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i] == pressed && dialog.buttons[i].onClick) {
      runGuarded(dialog.buttons[i].onClick);
      break;
    }
  }
}

void QtApp::quit() {
  if (!onMainThread()) {
    dispatch([this] { quit(); });
    return;
  }
  terminating();
  QCoreApplication::exit(0);
}

core::Error QtApp::openURL(const std::string& url) { return openInBrowser(url); }

void QtApp::onStarted(std::function<void()> listener) {
  std::lock_guard lock(startedMutex_);
  if (started_) {
    core::startTask(std::move(listener));
    return;
  }
  startedListeners_.push_back(std::move(listener));
}

int QtApp::run() {
  QTimer::singleShot(0, receiver_.get(), [this] {
    if (instance_ && onSecondLaunch_) instance_->listen([cb = onSecondLaunch_](LaunchData data) { cb(data); });
    std::vector<std::function<void()>> listeners;
    {
      std::lock_guard lock(startedMutex_);
      started_ = true;
      listeners.swap(startedListeners_);
    }
    for (auto& l : listeners) core::startTask(std::move(l));
  });
  const int status = QApplication::exec();
  terminating();
  return status;
}

void QtApp::releaseInstance() {
  if (instance_) instance_->release();
}

void QtApp::quitOnTerminateSignal() {
  if (terminatePipe[0] >= 0 || ::pipe2(terminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(terminatePipe[0], QSocketNotifier::Read, receiver_.get());  // owned by receiver_
  QObject::connect(notifier, &QSocketNotifier::activated, receiver_.get(), [this] { quit(); });
  struct sigaction action {};
  action.sa_handler = onTerminateSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

std::shared_ptr<QtApp> createApplication(int argc, char** argv, const ApplicationOptions& options) {
  std::unique_ptr<Instance> instance;
  if (!options.identifier.empty()) {
    auto dir = runtimeDirectory();
    if (!dir) {
      core::logLine("single instance: " + dir.error().message());
      endProcess(1);
    }
    LaunchData data;
    for (int i = 1; i < argc; ++i) data.args.emplace_back(argv[i]);
    if (char* cwd = ::getcwd(nullptr, 0)) {
      data.workingDirectory = cwd;
      std::free(cwd);
    }
    auto claim = claimInstance(*dir, options.identifier, data);
    if (!claim) {
      core::logLine("single instance: " + claim.error().message());
      endProcess(1);
    }
    if (!claim->instance) {
      if (claim->handOverError) core::logLine(claim->handOverError.message());
      endProcess(0);
    }
    instance = std::move(claim->instance);
  }

  if (core::Error err = checkDisplay()) {
    core::logLine(err.message());
    endProcess(1);
  }

  // The web view shares its GL contexts with the widgets.
  if (options.webContent) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Only the program name reaches Qt: the other arguments are launch data,
  // not toolkit options. Both live as long as the process.
  static int qtArgc = 1;
  static char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("brevane-client"), nullptr};
  // Deliberately never destroyed, not even by exit() (Qt calls it when the
  // X server goes away): tasks may still be running. The process ends
  // through endProcess.
  [[maybe_unused]] static QApplication* const application = new QApplication(qtArgc, qtArgv);
  auto app = std::make_shared<QtApp>(options, std::move(instance));
  app->quitOnTerminateSignal();
  return app;
}

void endProcess(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace brevane::shell::qt
