// The client's one window: the service's web interface. It starts hidden,
// and closing it only hides it, so it can be shown again as it was.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <string>

namespace brevane::shell::qt {

struct WindowOptions {
  std::string title;
  int width = 800;
  int height = 600;
  bool hidden = true;
  std::string url;
  QColor background;
  // Off in tests without a web engine: the window then stays empty.
  bool webView = true;
  // The web view module; empty: next to the program, then in its
  // installed library directory.
  std::string webViewModule;
};

class WebWindow final : public QWidget {
 public:
  // `onQuitCommand` runs for the window's Quit shortcut.
  explicit WebWindow(const WindowOptions& options, std::function<void()> onQuitCommand = {});
  ~WebWindow() override;

  // Whether the window counts as hidden (at start and after every close).
  bool hiddenState() const { return hidden_; }
  // Nullptr until the window is first shown: the web engine costs hundreds of
  // MiB, so nothing of it is even loaded while nobody can see the page.
  QWidget* view() const { return view_; }
  // Whether the page is frozen (it is, soon after every hide).
  bool pageFrozen() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void createView();
  void freezePage();

  WindowOptions options_;
  bool hidden_ = true;
  QWidget* view_ = nullptr;  // owned by this widget
  void (*setFrozen_)(QWidget*, bool) = nullptr;
  bool (*frozen_)(QWidget*) = nullptr;
};

}  // namespace brevane::shell::qt
