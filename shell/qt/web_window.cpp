#include "shell/qt/web_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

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
  createView();
  if (view_) view_->page()->setLifecycleState(QWebEnginePage::LifecycleState::Active);
  QWidget::showEvent(event);
}

void WebWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The page learns it is hidden only after this window's own event.
  if (view_) QTimer::singleShot(0, this, [this] { freezePage(); });
}

void WebWindow::createView() {
  if (view_ || !options_.webView) return;
  view_ = new QWebEngineView(this);  // owned by the widget
  view_->page()->setBackgroundColor(options_.background);
  layout()->addWidget(view_);
  view_->load(QUrl(QString::fromStdString(options_.url)));
}

void WebWindow::freezePage() {
  // A frozen page runs no scripts or timers: a hidden window costs no CPU.
  if (view_ && !isVisible() && view_->page()->lifecycleState() == QWebEnginePage::LifecycleState::Active)
    view_->page()->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
}

}  // namespace brevane::shell::qt
