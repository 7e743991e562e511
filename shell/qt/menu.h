// The status-bar menu and its text entries.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

class QAction;
class QMenu;

namespace brevane::shell::qt {

class QtApp;

class QtMenuEntry final : public MenuEntry {
 public:
  QtMenuEntry(QtApp& app, std::string label);

  std::string label() const override;
  void setLabel(const std::string& label) override;
  bool enabled() const override;
  void setEnabled(bool enabled) override;
  bool hidden() const override;
  void setHidden(bool hidden) override;

  // Runs `callback` on a task of the shell's each time the entry is chosen.
  void setOnClick(std::function<void()> callback);

  // Main thread: the native item, made once with the recorded state.
  QAction* build(QMenu& menu);
  QAction* action() const { return action_; }

 private:
  void apply();  // copies the recorded state to the native item, main thread

  QtApp& app_;
  mutable std::mutex mutex_;
  std::string label_;
  bool enabled_ = true;
  bool hidden_ = false;
  std::function<void()> onClick_;
  QPointer<QAction> action_;
};

class Menu {
 public:
  explicit Menu(QtApp& app);
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  std::shared_ptr<QtMenuEntry> appendEntry(std::string label);
  void appendSeparator();

  // Main thread: the native menu, built on first use with every entry's
  // recorded state.
  QMenu* native();

 private:
  QtApp& app_;
  std::vector<std::shared_ptr<QtMenuEntry>> items_;  // nullptr: a separator
  std::unique_ptr<QMenu> menu_;
};

}  // namespace brevane::shell::qt
