/*
 * Adapts a Qt Quick window to the calls the window state machine makes, and hands the user's close
 * requests back to that machine. Commands and state queries go through a guarded pointer that
 * turns null when the window is destroyed; from then on they do nothing, or answer false or
 * nullopt. Closes are intercepted only after routeCloseTo(), and its owner must stay alive while
 * close events can arrive.
 */
#include "quick_visible_window.h"

#include <QEvent>

#include "window/zeph_window.h"

namespace kuvo::window {

QuickVisibleWindow::QuickVisibleWindow(QQuickWindow& window) : window_(&window) {}

void QuickVisibleWindow::routeCloseTo(ZephWindow& owner) {
  closeOwner_ = &owner;
  window_->installEventFilter(this);
}

bool QuickVisibleWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::Close || closeOwner_ == nullptr)
    return QObject::eventFilter(watched, event);
  // The window is never closed: the state machine hides it to the tray or keeps it.
  event->ignore();
  closeOwner_->closeWindow();
  return true;
}

void QuickVisibleWindow::showAfterFirstFrame() {
  // Drawn while fully transparent, made opaque by its first frame. Without a compositor the
  // opacity has no effect and the window simply appears.
  window_->setOpacity(0.0);
  // The slot must end its own connection, which exists only once connect() has returned, so a
  // shared holder is filled in afterwards.
  auto shown = std::make_shared<QMetaObject::Connection>();
  *shown = QObject::connect(window_, &QQuickWindow::frameSwapped, this, [this, shown] {
    QObject::disconnect(*shown);
    window_->setOpacity(1.0);
  });
  window_->show();
}

void QuickVisibleWindow::show(ShowCommand command) {
  if (!window_) return;
  switch (command) {
    case ShowCommand::kNormal:
      window_->showNormal();
      return;
    case ShowCommand::kMaximised:
      window_->showMaximized();
      return;
    case ShowCommand::kRestore:
      // A window minimised while maximised carries both flags, so it comes back maximised.
      if (window_->windowStates().testFlag(Qt::WindowMaximized)) {
        window_->showMaximized();
      } else {
        window_->showNormal();
      }
      return;
    case ShowCommand::kShow:
      window_->show();
      return;
  }
}

void QuickVisibleWindow::hide() {
  if (window_) window_->hide();
}

void QuickVisibleWindow::bringToFront() {
  if (!window_) return;
  window_->raise();
  window_->requestActivate();
}

bool QuickVisibleWindow::isMaximised() const {
  // With both flags set the window counts as minimised, not maximised.
  return window_ && window_->windowStates().testFlag(Qt::WindowMaximized) &&
         !window_->windowStates().testFlag(Qt::WindowMinimized);
}

bool QuickVisibleWindow::isMinimised() const {
  return window_ && window_->windowStates().testFlag(Qt::WindowMinimized);
}

std::optional<WindowPlacement> QuickVisibleWindow::placement() const {
  if (!window_) return std::nullopt;
  const Qt::WindowStates states = window_->windowStates();
  WindowPlacement placement;
  if (states.testFlag(Qt::WindowMinimized)) {
    placement.state = WindowPlacement::State::kMinimised;
    // Keeps what a restore would lead to, which the minimised state alone would hide.
    placement.restoresMaximised = states.testFlag(Qt::WindowMaximized);
  } else if (states.testFlag(Qt::WindowMaximized)) {
    placement.state = WindowPlacement::State::kMaximised;
  }
  return placement;
}

}  // namespace kuvo::window
