// brevane-client: the tray client of the Brevane service. main assembles the
// application, then hands the main thread to the run loop.
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/options.h"
#include "app/relay_queue.h"
#include "bus/url.h"
#include "core/log.h"
#include "core/task.h"
#include "lib/handlers.h"
#include "shell/qt/application.h"
#include "shell/qt/menu.h"
#include "shell/qt/status_item.h"
#include "shell/qt/web_window.h"

#ifndef BREVANE_VERSION
#define BREVANE_VERSION "0.0.0"
#endif

namespace brevane::app {

shell::qt::ApplicationOptions newApplicationOptions(std::function<void(const shell::qt::LaunchData&)> onSecondLaunch) {
  shell::qt::ApplicationOptions options;
  options.name = "Brevane";
  options.description = "Brevane desktop client shell";
  options.quitOnLastWindowClosed = false;
  options.identifier = kInstanceIdentifier;
  options.onSecondLaunch = std::move(onSecondLaunch);
  return options;
}

namespace {

constexpr std::string_view kUsage =
    "Usage: brevane-client [--version | --help]\n"
    "\n"
    "Brevane desktop client shell: a tray icon that installs, starts, opens,\n"
    "updates and stops the Brevane service. Launching it again while it runs\n"
    "opens Brevane. Other arguments are passed to the running client and ignored.\n";

QByteArray iconPng() {
  QFile file(":/brevane-icon.png");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace
}  // namespace brevane::app

int main(int argc, char** argv) {
  using namespace brevane;
  namespace qt = shell::qt;

  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (arg == "--version") {
      std::printf("brevane-client %s\n", BREVANE_VERSION);
      return 0;
    }
    if (arg == "--help") {
      std::fwrite(app::kUsage.data(), 1, app::kUsage.size(), stdout);
      return 0;
    }
  }

  // 1. The address for the window; the Open action resolves it afresh.
  const std::string url = bus::BrevaneURL();
  // 2-3. The relay queue and the options around the second-launch callback.
  auto relay = std::make_shared<app::RelayQueue>();
  auto options = app::newApplicationOptions([relay](const qt::LaunchData&) { relay->offer(); });
  // Nothing shows the window on Linux; whole-program tests ask for it. Only
  // then is the web engine's GL context worth its memory.
  const bool showWindow = qgetenv("BREVANE_CLIENT_SHOW_WINDOW") == "1";
  options.webContent = showWindow;
  // 4. A later launch ends in here.
  std::shared_ptr<qt::QtApp> application = qt::createApplication(argc, argv, options);

  // 5-6. The window, hidden; closing it hides it.
  qt::WindowOptions windowOptions{.title = "Brevane",
                                  .width = 1000,
                                  .height = 720,
                                  .hidden = true,
                                  .url = url,
                                  .background = QColor(6, 7, 15, 255)};
  auto window = std::make_unique<qt::WebWindow>(windowOptions, [application] { application->quit(); });
  if (showWindow) QTimer::singleShot(0, window.get(), &QWidget::show);

  // 7-8. The status-bar item; a click opens Brevane.
  auto item = std::make_unique<qt::StatusItem>();
  item->setIcon(app::iconPng());
  item->setTooltip("Brevane");
  lib::Handler open = lib::NewBrevaneOpenHandler(application);
  item->setClickHandler(open);

  // 9. The relay task: every later launch is a click on the icon.
  core::startTask([relay, open] {
    for (;;) {
      relay->take();
      open();
    }
  });

  // 10-14. The menu, complete before it is attached.
  auto menu = std::make_shared<qt::Menu>(*application);
  auto openEntry = menu->appendEntry("打开");
  openEntry->setOnClick(open);
  auto updateEntry = menu->appendEntry("更新新版本");
  updateEntry->setHidden(true);
  updateEntry->setOnClick(lib::NewBrevaneUpdateHandler(application, updateEntry));
  menu->appendSeparator();
  auto quitEntry = menu->appendEntry("退出");
  quitEntry->setOnClick(lib::NewBrevaneQuitHandler(application));
  item->setMenu(menu);

  // 15. Start-up preparation once the application has launched.
  application->onStarted(lib::NewBrevaneStartupHandler(application, openEntry, updateEntry, quitEntry));

  // 16. Run. Ending never destroys what running tasks may still use.
  item->show();
  const int status = application->run();
  item->hide();
  window->hide();
  application->releaseInstance();
  if (status != 0) {
    core::logLine("run loop ended with status " + std::to_string(status));
    qt::endProcess(1);
  }
  qt::endProcess(0);
}
