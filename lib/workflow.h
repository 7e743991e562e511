// What the four workflows share: the service operations they call, passed
// as function values (bound to the real ones unless a caller hands in
// others), and the small pieces every workflow uses to talk to the shell.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bus/brevane.h"
#include "bus/install.h"
#include "bus/update.h"
#include "bus/url.h"
#include "core/context.h"
#include "core/error.h"
#include "shell/shell.h"

namespace brevane::lib {

// A check of the service that answers yes or no (installed, running).
using ServiceCheck = std::function<std::expected<bool, core::Error>(const core::Context&)>;
// A service operation that only succeeds or fails (start, stop, install, update, restart).
using ServiceAction = std::function<core::Error(const core::Context&)>;
// The version check of the service.
using UpdateCheck = std::function<std::expected<bus::BrevaneUpdateCheck, core::Error>(const core::Context&)>;
// The service's web address; never fails.
using AddressFunc = std::function<std::string()>;

// Every service operation a workflow may call. A default-constructed value
// holds the real operations of the service layer.
struct ServiceOperations {
  ServiceCheck installed = bus::BrevaneInstalled;
  ServiceCheck running = bus::BrevaneRunning;
  ServiceAction start = bus::StartBrevane;
  ServiceAction stop = bus::StopBrevane;
  ServiceAction install = bus::InstallBrevane;
  UpdateCheck checkUpdate = bus::CheckBrevaneUpdate;
  ServiceAction update = bus::UpdateBrevane;
  ServiceAction restart = bus::RestartBrevane;
  AddressFunc url = bus::BrevaneURL;
};

// Runs a function when the scope ends, on every way out.
template <typename F>
class OnScopeExit {
 public:
  explicit OnScopeExit(F fn) : fn_(std::move(fn)) {}
  ~OnScopeExit() { fn_(); }
  OnScopeExit(const OnScopeExit&) = delete;
  OnScopeExit& operator=(const OnScopeExit&) = delete;

 private:
  F fn_;
};

// A dialog of the given kind without buttons of its own (the platform adds
// its single acknowledgement button).
inline shell::Dialog messageDialog(shell::DialogKind kind, std::string title, std::string message) {
  return shell::Dialog{kind, std::move(title), std::move(message), {}};
}

// Queues the showing of `dialog` on the main thread without waiting for it.
inline void showDialogLater(const std::shared_ptr<shell::App>& app, shell::Dialog dialog) {
  app->dispatch([app, dialog = std::move(dialog)] { app->showDialog(dialog); });
}

// Shows `dialog` on the main thread and returns once it has been answered
// (and the pressed button's callback has returned).
inline void showDialogAndWait(const std::shared_ptr<shell::App>& app, const shell::Dialog& dialog) {
  app->dispatchWait([&app, &dialog] { app->showDialog(dialog); });
}

}  // namespace brevane::lib
