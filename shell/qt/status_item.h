// The status-bar (system tray) item: icon, tooltip, click handler and menu.
#pragma once

#include <QByteArray>
#include <functional>
#include <memory>
#include <string>

class QSystemTrayIcon;

namespace brevane::shell::qt {

class Menu;

class StatusItem {
 public:
  StatusItem();
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // A full-colour picture from PNG bytes; the tray scales it.
  void setIcon(const QByteArray& png);
  void setTooltip(const std::string& tooltip);
  // Called on the main thread for a primary-button click (each click of a
  // double click counts). The secondary button opens the menu instead.
  void setClickHandler(std::function<void()> handler);
  void setMenu(std::shared_ptr<Menu> menu);

  // Main thread: puts the item into the tray. Without a tray host it logs so
  // and the item appears as soon as a tray host starts.
  void show();
  void hide();

  QSystemTrayIcon& native() { return *icon_; }

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::function<void()> onClick_;
  std::shared_ptr<Menu> menu_;
};

}  // namespace brevane::shell::qt
