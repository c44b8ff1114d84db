/*
 * Provides the shell's tray icon, menu, warning box and exit request with Qt widgets. User actions
 * on the icon go to the ShellEvents object given to setEvents(); until it is set, they are dropped
 * and exit requests are refused. close() is final: it hides the icon, ends the event loop and
 * blocks later icon or exit requests.
 */
#include "tray_shell.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QFont>
#include <QMessageBox>
#include <QMetaObject>

namespace kuvo::window {
namespace {

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TrayShell::TrayShell(QIcon icon, QWindow* visibleWindow) : visibleWindow_(visibleWindow) {
  icon_.setIcon(icon);
  icon_.setToolTip(qText(kTip));
  QObject::connect(&icon_, &QSystemTrayIcon::activated, this, &TrayShell::activated);
}

TrayShell::~TrayShell() {
  icon_.hide();
}

bool TrayShell::addTrayIcon() {
  if (closed_ || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
  icon_.show();
  return icon_.isVisible();
}

// The answer is whether the icon is showing, so it is false before addTrayIcon() has succeeded.
bool TrayShell::modifyTrayIcon() {
  icon_.setToolTip(qText(kTip));
  return icon_.isVisible();
}

void TrayShell::removeTrayIcon() {
  icon_.hide();
}

void TrayShell::activated(QSystemTrayIcon::ActivationReason reason) {
  if (events_ == nullptr) return;
  switch (reason) {
    case QSystemTrayIcon::Context:
      events_->trayMenuRequested();
      return;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
      events_->trayIconActivated();
      return;
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
      return;
  }
}

// The menu owns both actions, so the returned pointers are valid only while the menu lives.
TrayShell::MenuItems TrayShell::fillMenu(QMenu& menu) {
  MenuItems items;
  items.open = menu.addAction(qText(kOpenText));
  QFont bold = items.open->font();
  bold.setBold(true);
  items.open->setFont(bold);
  menu.setDefaultAction(items.open);
  menu.addSeparator();
  items.exit = menu.addAction(qText(kExitText));
  return items;
}

platform::TrayMenuChoice TrayShell::showTrayMenu() {
  QMenu menu;
  const MenuItems items = fillMenu(menu);
  // exec() runs its own event loop until the menu closes, and returns null when nothing was
  // picked, which matches neither item and becomes kDismissed.
  const QAction* chosen = menu.exec(QCursor::pos());
  if (chosen == items.open) return platform::TrayMenuChoice::kOpenMainWindow;
  if (chosen == items.exit) return platform::TrayMenuChoice::kExit;
  return platform::TrayMenuChoice::kDismissed;
}

void TrayShell::showWarning(std::string_view text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("kuvo"), qText(text), QMessageBox::Ok);
  if (visibleWindow_) {
    box.winId();  // makes the native window, so it can belong to the visible one
    box.windowHandle()->setTransientParent(visibleWindow_);
  }
  box.exec();
}

bool TrayShell::postExitRequest() {
  if (closed_ || events_ == nullptr) return false;
  // Queued, so the caller returns before the event is handled; the call is dropped if this object
  // is destroyed first.
  return QMetaObject::invokeMethod(
      this, [this] { events_->exitRequestArrived(); }, Qt::QueuedConnection);
}

void TrayShell::close() {
  if (closed_) return;
  closed_ = true;
  icon_.hide();
  QCoreApplication::quit();
}

}  // namespace kuvo::window
