/*
 * Keeps the main window reachable by hiding it only once a tray icon is in place. Shell events and
 * channel calls meet in a few flags: exiting_ turns away later show, hide, icon and menu requests,
 * while iconPresent_ gates the tray's own events. requestExit() only posts a request, and the
 * teardown runs on exitRequestArrived(), whereas endSession() runs it directly. attachShell() has
 * to come first, since without a shell neither an icon nor a queued exit is possible.
 */
#include "window/zeph_window.h"

#include <utility>

#include "platform/restore_request.h"

namespace kuvo::window {

namespace {

void runOnce(std::function<void()>& step) {
  if (!step) return;
  // The stored function is emptied before it runs, so a nested or repeated destroy() finds nothing
  // to call.
  std::exchange(step, nullptr)();
}

// Minimised after being maximised still counts as maximised: that is how it comes back.
ShowCommand showCommandOf(const VisibleWindow& window) {
  ShowCommand command = window.isMaximised() ? ShowCommand::kMaximised : ShowCommand::kNormal;
  const auto placement = window.placement();
  // Without a placement the isMaximised() answer stands; otherwise the placement alone decides.
  if (!placement) return command;
  const bool maximised =
      placement->state == WindowPlacement::State::kMaximised ||
      (placement->state == WindowPlacement::State::kMinimised && placement->restoresMaximised);
  return maximised ? ShowCommand::kMaximised : ShowCommand::kNormal;
}

}  // namespace

ZephWindow::ZephWindow(VisibleWindow& window, Teardown teardown)
    : window_(window), teardown_(std::move(teardown)) {}

void ZephWindow::attachShell(platform::NativeShell& shell) {
  shell_ = &shell;
  trayAllowed_ = shell.trayAllowed();
}

bool ZephWindow::addTrayIcon() {
  if (exiting_ || shell_ == nullptr || !trayAllowed_) return false;
  // An icon that cannot be modified is gone (a missed shell restart): it is added anew.
  if (iconPresent_ && shell_->modifyTrayIcon()) return true;
  iconPresent_ = shell_->addTrayIcon();
  return iconPresent_;
}

void ZephWindow::closeWindow() {
  if (exiting_) return;
  if (!addTrayIcon()) {
    showMainWindow();
    showTrayWarning();
    return;
  }
  // Read before hide(), while the window still has the state that showMainWindow() must bring
  // back.
  savedShowCommand_ = showCommandOf(window_);
  hiddenToTray_ = true;
  window_.hide();
}

void ZephWindow::showMainWindow() {
  if (exiting_) return;
  if (hiddenToTray_) {
    window_.show(savedShowCommand_);
    hiddenToTray_ = false;
  } else {
    window_.show(window_.isMinimised() ? ShowCommand::kRestore : ShowCommand::kShow);
  }
  window_.bringToFront();
}

void ZephWindow::showTrayMenu() {
  if (exiting_ || shell_ == nullptr || activeTrayMenu_) return;
  activeTrayMenu_ = true;
  const platform::TrayMenuChoice choice = shell_->showTrayMenu();
  activeTrayMenu_ = false;
  switch (choice) {
    case platform::TrayMenuChoice::kOpenMainWindow:
    case platform::TrayMenuChoice::kUnavailable:
      showMainWindow();
      return;
    case platform::TrayMenuChoice::kExit:
      if (requestExit()) return;
      showMainWindow();
      shell_->showWarning(kExitFailedText);
      return;
    case platform::TrayMenuChoice::kDismissed:
      // destroy() clears iconPresent_, so if the session ends while the menu is open, this check
      // keeps a null shell_ from being used.
      if (iconPresent_) shell_->focusTrayIcon();
      return;
  }
}

bool ZephWindow::requestExit() {
  if (exiting_) return true;
  if (shell_ == nullptr || !shell_->postExitRequest()) return false;
  // Set only after the post succeeds: a failed request leaves the window working and can be tried
  // again.
  exiting_ = true;
  return true;
}

void ZephWindow::endSession() {
  exiting_ = true;
  destroy();
}

bool ZephWindow::restoreRequested() {
  if (exiting_) return false;
  showMainWindow();
  return true;
}

void ZephWindow::takeRestoreRequests(const platform::NamedLock& instanceLock) {
  for (;;) {
    switch (platform::acceptRestoreRequest(instanceLock, !exiting_)) {
      case platform::RestoreRequest::kNone:
        return;
      case platform::RestoreRequest::kRestore:
        showMainWindow();
        break;
      case platform::RestoreRequest::kRefused:
        break;
    }
  }
}

void ZephWindow::trayIconActivated() {
  if (iconPresent_) showMainWindow();
}

void ZephWindow::trayMenuRequested() {
  if (iconPresent_) showTrayMenu();
}

void ZephWindow::taskbarRestarted() {
  // Cleared first so that addTrayIcon() adds a new icon instead of trying to modify the old one.
  iconPresent_ = false;
  if (exiting_) return;
  if (addTrayIcon()) return;
  showMainWindow();
  showTrayWarning();
}

void ZephWindow::showTrayWarning() {
  if (shell_ != nullptr) shell_->showWarning(kTrayWarningText);
}

void ZephWindow::destroy() {
  runOnce(teardown_.closeChannels);
  if (iconPresent_ && shell_ != nullptr) shell_->removeTrayIcon();
  iconPresent_ = false;
  runOnce(teardown_.shutdownCore);
  if (shell_ == nullptr) return;
  // shell_ is already null when close() runs, so a call arriving meanwhile finds no shell.
  std::exchange(shell_, nullptr)->close();
}

}  // namespace kuvo::window
