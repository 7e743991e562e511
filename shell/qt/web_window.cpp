/*
 * A top-level widget for the web page that loads the web view module only on its first show and
 * resolves three C entry points from it. After that it unfreezes the page on each show and freezes
 * it on a zero-delay timer after each hide. Close requests become hides, so the widget and its
 * page survive, and hidden_ follows the last close or show.
 */
#include "shell/qt/web_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLibrary>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/log.h"

#ifndef BREVANE_WEBVIEW_INSTALL_DIR
#define BREVANE_WEBVIEW_INSTALL_DIR "../lib/brevane-client"
#endif

namespace brevane::shell::qt {

WebWindow::WebWindow(const WindowOptions& options, std::function<void()> onQuitCommand)
    : options_(options), hidden_(options.hidden) {
  setWindowTitle(QString::fromStdString(options_.title));
  resize(options_.width, options_.height);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, options_.background);
  setPalette(pal);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);  // owned by the widget
  layout->setContentsMargins(0, 0, 0, 0);
  // Centres the window in the screen's available area: 800x600 in a 1920x1040 area gets its
  // top-left corner at (560, 220).
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  auto* close = new QShortcut(QKeySequence::Close, this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
  if (onQuitCommand) {
    auto* quit = new QShortcut(QKeySequence::Quit, this);
    connect(quit, &QShortcut::activated, this, std::move(onQuitCommand));
  }
  // Showing here runs showEvent, and so createView, before the constructor returns.
  if (!hidden_) show();
}

WebWindow::~WebWindow() = default;

void WebWindow::closeEvent(QCloseEvent* event) {
  // A close only hides: the window and its page stay as they are.
  event->ignore();
  hidden_ = true;
  hide();
}

void WebWindow::showEvent(QShowEvent* event) {
  hidden_ = false;
  // No-op after the first success, and after a failure that cleared options_.webView.
  createView();
  if (view_) setFrozen_(view_, false);
  QWidget::showEvent(event);
}

void WebWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The page learns it is hidden only after this window's own event.
  if (view_) QTimer::singleShot(0, this, [this] { freezePage(); });
}

void WebWindow::createView() {
  if (view_ || !options_.webView) return;
  QStringList candidates;
  if (!options_.webViewModule.empty()) {
    candidates << QString::fromStdString(options_.webViewModule);
  } else {
    const QString dir = QCoreApplication::applicationDirPath();
    candidates << dir + "/libbrevane-webview.so" << dir + "/" BREVANE_WEBVIEW_INSTALL_DIR "/libbrevane-webview.so";
  }
  QLibrary module;
  // The first path that loads wins; if none does, every resolve below yields null and errorString
  // describes the last failure.
  for (const QString& path : candidates) {
    module.setFileName(path);
    if (module.load()) break;
  }
  using Create = QWidget* (*)(QWidget*, const char*, unsigned int);
  auto create = reinterpret_cast<Create>(module.resolve("brevane_web_view_create"));
  setFrozen_ = reinterpret_cast<void (*)(QWidget*, bool)>(module.resolve("brevane_web_view_set_frozen"));
  frozen_ = reinterpret_cast<bool (*)(QWidget*)>(module.resolve("brevane_web_view_frozen"));
  if (!create || !setFrozen_ || !frozen_) {
    core::logLine("web view unavailable: " + module.errorString().toStdString());
    options_.webView = false;  // once is enough
    return;
  }
  // The module stays loaded for the life of the process.
  view_ = create(this, options_.url.c_str(), options_.background.rgba());
  layout()->addWidget(view_);
}

// Runs from the timer queued in hideEvent; the isVisible check skips freezing when the window was
// shown again before the timer fired.
void WebWindow::freezePage() {
  // A frozen page runs no scripts or timers: a hidden window costs no CPU.
  if (view_ && !isVisible()) setFrozen_(view_, true);
}

// False without a view, without calling into the module.
bool WebWindow::pageFrozen() const { return view_ && frozen_(view_); }

}  // namespace brevane::shell::qt
