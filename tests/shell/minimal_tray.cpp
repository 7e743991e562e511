// The baseline of the client benchmark: a bare Qt tray program with the
// client's icon and the same menu, and nothing else.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QFile file(":/brevane-icon.png");
  QPixmap pixmap;
  if (file.open(QIODevice::ReadOnly)) pixmap.loadFromData(file.readAll(), "PNG");
  QMenu menu;
  menu.addAction(QString::fromUtf8("打开"));
  menu.addAction(QString::fromUtf8("更新新版本"))->setVisible(false);
  menu.addSeparator();
  QObject::connect(menu.addAction(QString::fromUtf8("退出")), &QAction::triggered, &app, &QApplication::quit);
  QSystemTrayIcon icon{QIcon(pixmap)};
  icon.setToolTip("Brevane");
  icon.setContextMenu(&menu);
  icon.show();
  return QApplication::exec();
}
