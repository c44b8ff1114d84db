/*
 * Forwards the screens' actions to the application controller and its update checker. Most calls
 * hand over and return, with the controller starting the work. Login, logout and the manual update
 * check are coroutines launched here, and the first two emit a finished signal on this object when
 * they end.
 */
#include "controller_actions.h"

#include <QPointer>

#include "async/launch.h"
#include "controller/app_controller.h"

namespace kuvo {
namespace {

// The strings are taken by value because the coroutine can outlive the call that started it. The
// QPointer turns null if the actions object is destroyed while login is pending, so the signal is
// then skipped; the controller is a plain reference and must stay alive.
QCoro::Task<void> loginThenReport(AppController& controller, QPointer<ControllerActions> actions,
                                  std::string email, std::string password, bool remember) {
  try {
    co_await controller.login(std::move(email), std::move(password), remember);
  } catch (...) {
    // Emitted before rethrowing, so the page hears of the end and the exception still leaves the
    // task.
    if (actions) emit actions->loginFinished();
    throw;
  }
  if (actions) emit actions->loginFinished();
}

QCoro::Task<void> logoutThenReport(AppController& controller, QPointer<ControllerActions> actions) {
  // The page's busy flag must clear on every way out.
  try {
    co_await controller.logout();
  } catch (...) {
    if (actions) emit actions->logoutFinished();
    throw;
  }
  if (actions) emit actions->logoutFinished();
}

QCoro::Task<void> checkManually(ClientUpdateController& updates) {
  co_await updates.checkForUpdates(true);
}

}  // namespace

ControllerActions::ControllerActions(AppController& controller, QObject* parent)
    : UiActions(parent), controller_(controller) {}

void ControllerActions::connectLine() {
  controller_.startConnect();
}

void ControllerActions::disconnectLine() {
  controller_.startDisconnect();
}

void ControllerActions::login(const QString& email, const QString& password, bool remember) {
  // Both texts are converted to std::string here, so the coroutine does not hold on to the
  // caller's QString references.
  launch(loginThenReport(controller_, this, email.toStdString(), password.toStdString(), remember));
}

void ControllerActions::logout() {
  launch(logoutThenReport(controller_, this));
}

void ControllerActions::refreshAccount() {
  controller_.startRefreshAccount();
}

void ControllerActions::retrySavedSessionCleanup() {
  controller_.startRetrySavedSessionCleanup();
}

void ControllerActions::exitClient() {
  controller_.startExitClient();
}

void ControllerActions::openWebsite(const QString& path) {
  controller_.startOpenWebsite(path);
}

void ControllerActions::refreshNodes() {
  controller_.startRefreshNodes();
}

void ControllerActions::chooseNode(const QString& tag) {
  controller_.chooseNode(tag);
}

void ControllerActions::measureLatencies() {
  controller_.startMeasureLatencies();
}

void ControllerActions::checkForUpdates() {
  // No finished signal is emitted from here for this check, unlike login and logout.
  launch(checkManually(controller_.updates()));
}

void ControllerActions::onForeground() {
  controller_.updates().onForeground();
}

void ControllerActions::markPromptShown(const QString& version) {
  controller_.updates().markPromptShown(version.toStdString());
}

}  // namespace kuvo
