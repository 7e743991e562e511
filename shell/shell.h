// What the workflows need of the desktop shell. The workflows never see the
// toolkit: the Qt adapter implements this for the client, a fake for tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace brevane::shell {

using Work = std::function<void()>;

// A message dialog. Shown modally on the main thread; the pressed button's
// callback runs there before show returns. No buttons: the platform's single
// acknowledgement button.
enum class DialogKind { Information, Question, Warning, Error };

struct DialogButton {
  std::string label;
  bool isDefault = false;  // pressed by Return
  bool isCancel = false;   // pressed by Escape
  Work onClick;            // may be empty
};

struct Dialog {
  DialogKind kind = DialogKind::Information;
  std::string title;
  std::string message;
  std::vector<DialogButton> buttons;  // laid out in this order
};

// A text entry of the status-bar menu. The setters record the state and apply
// it to the native item on the main thread (at once when it exists, else when
// the native menu is built). Call them on the main thread.
class MenuEntry {
 public:
  virtual ~MenuEntry() = default;
  virtual std::string label() const = 0;
  virtual void setLabel(const std::string& label) = 0;
  virtual bool enabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool hidden() const = 0;
  virtual void setHidden(bool hidden) = 0;
};

class App {
 public:
  virtual ~App() = default;

  // Cancelled as soon as the application begins to terminate.
  virtual core::Context context() const = 0;

  // Queues `work` for the main thread without waiting; runs it at once when
  // called on the main thread. Work dispatched from one thread runs in the
  // order dispatched. Safe from any thread.
  virtual void dispatch(Work work) = 0;
  // Runs `work` on the main thread and waits until it has returned; runs it
  // at once when called on the main thread.
  virtual void dispatchWait(Work work) = 0;

  // Main thread only: shows `dialog` modally and returns after the pressed
  // button's callback has returned.
  virtual void showDialog(const Dialog& dialog) = 0;

  // Main thread only: terminates the application; the process ends with status 0.
  virtual void quit() = 0;

  // Opens `url` in the default browser. Does not wait for the browser; fails
  // only when the opening command cannot be started. Safe from any thread.
  virtual core::Error openURL(const std::string& url) = 0;
};

}  // namespace brevane::shell
