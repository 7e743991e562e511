/*
 * Wraps a Qt system tray icon owned by this object: the constructor routes its activation signal
 * to the stored click handler, and the setters pass icon, tooltip and menu on to it, keeping the
 * menu alive by shared pointer while it is set.
 */
#include "shell/qt/status_item.h"

#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "core/log.h"
#include "shell/qt/menu.h"

namespace brevane::shell::qt {

StatusItem::StatusItem() : icon_(std::make_unique<QSystemTrayIcon>()) {
  // The icon is the connection's context, so the connection ends with icon_; a context-menu
  // activation matches neither reason and only opens the menu.
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Qt reports the second click of a double click as its own reason.
                     if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && onClick_)
                       onClick_();
                   });
}

StatusItem::~StatusItem() = default;

void StatusItem::setIcon(const QByteArray& png) {
  QPixmap pixmap;
  pixmap.loadFromData(png, "PNG");
  icon_->setIcon(QIcon(pixmap));
}

void StatusItem::setTooltip(const std::string& tooltip) { icon_->setToolTip(QString::fromStdString(tooltip)); }

void StatusItem::setClickHandler(std::function<void()> handler) { onClick_ = std::move(handler); }

void StatusItem::setMenu(std::shared_ptr<Menu> menu) {
  menu_ = std::move(menu);
  // A null menu removes the context menu.
  icon_->setContextMenu(menu_ ? menu_->native() : nullptr);
}

void StatusItem::show() {
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    core::logLine(
        "no system tray is available: the Brevane icon appears when one starts; until then, launching "
        "brevane-client again opens Brevane");
  icon_->show();
}

void StatusItem::hide() { icon_->hide(); }

}  // namespace brevane::shell::qt
