/*
 * Keeps each entry's label, enabled and hidden state under a mutex, so any thread may read or
 * change it, and copies that state to the native QAction on the main thread through
 * QtApp::dispatch. Menu records entries and separators in order and builds the QMenu on the first
 * native() call. Each build applies the recorded state, so changes made before the menu exists
 * still show.
 */
#include "shell/qt/menu.h"

#include <QAction>
#include <QMenu>

#include "core/task.h"
#include "shell/qt/application.h"

namespace brevane::shell::qt {

QtMenuEntry::QtMenuEntry(QtApp& app, std::string label) : app_(app), label_(std::move(label)) {}

std::string QtMenuEntry::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

bool QtMenuEntry::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

bool QtMenuEntry::hidden() const {
  std::lock_guard lock(mutex_);
  return hidden_;
}

void QtMenuEntry::setLabel(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    label_ = label;
  }
  apply();
}

void QtMenuEntry::setEnabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  apply();
}

void QtMenuEntry::setHidden(bool hidden) {
  {
    std::lock_guard lock(mutex_);
    hidden_ = hidden;
  }
  apply();
}

void QtMenuEntry::setOnClick(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  onClick_ = std::move(callback);
}

void QtMenuEntry::apply() {
  // The setters belong on the main thread; a call from elsewhere still
  // reaches the native item there.
  app_.dispatch([this] {
    // Before build has run, or after Qt has deleted the action (the QPointer then reads null),
    // there is nothing to update; build applies the state later.
    if (!action_) return;
    std::lock_guard lock(mutex_);
    action_->setText(QString::fromStdString(label_));
    action_->setEnabled(enabled_);
    action_->setVisible(!hidden_);
  });
}

QAction* QtMenuEntry::build(QMenu& menu) {
  if (action_) return action_;
  action_ = menu.addAction(QString());
  // The callback is copied under the lock and started outside it, so a callback that calls
  // setOnClick or the setters cannot deadlock on the mutex.
  QObject::connect(action_, &QAction::triggered, action_, [this] {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      callback = onClick_;
    }
    if (callback) core::startTask(std::move(callback));
  });
  apply();
  return action_;
}

Menu::Menu(QtApp& app) : app_(app) {}

Menu::~Menu() = default;

std::shared_ptr<QtMenuEntry> Menu::appendEntry(std::string label) {
  auto entry = std::make_shared<QtMenuEntry>(app_, std::move(label));
  items_.push_back(entry);
  return entry;
}

void Menu::appendSeparator() { items_.push_back(nullptr); }

QMenu* Menu::native() {
  if (menu_) return menu_.get();
  menu_ = std::make_unique<QMenu>();
  for (auto& item : items_) {
    if (item) {
      item->build(*menu_);
    } else {
      menu_->addSeparator();
    }
  }
  return menu_.get();
}

}  // namespace brevane::shell::qt
