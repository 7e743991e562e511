// The window's web view (Qt WebEngine), built as a module of its own: the
// engine's libraries are large, and only a client whose window is shown
// loads them. The shell reaches it through the C entry points below.
#include <QColor>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

extern "C" {

// A view in `parent` (which owns it) that loads `url` on `background`.
Q_DECL_EXPORT QWidget* brevane_web_view_create(QWidget* parent, const char* url, unsigned int rgba) {
  auto* view = new QWebEngineView(parent);
  view->page()->setBackgroundColor(QColor::fromRgba(rgba));
  view->load(QUrl(QString::fromUtf8(url)));
  return view;
}

// Frozen pages run no scripts or timers; a visible page cannot be frozen and
// the engine makes a page that becomes visible active again.
Q_DECL_EXPORT void brevane_web_view_set_frozen(QWidget* view, bool frozen) {
  QWebEnginePage* page = static_cast<QWebEngineView*>(view)->page();
  if (!frozen) {
    page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
  } else if (!page->isVisible() && page->lifecycleState() == QWebEnginePage::LifecycleState::Active) {
    page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
  }
}

Q_DECL_EXPORT bool brevane_web_view_frozen(QWidget* view) {
  return static_cast<QWebEngineView*>(view)->page()->lifecycleState() == QWebEnginePage::LifecycleState::Frozen;
}
}
