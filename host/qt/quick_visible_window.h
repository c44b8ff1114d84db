#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include "window/visible_window.h"

namespace kuvo::window {

class ZephWindow;

// The Qt Quick window the user sees, as the window state machine drives it. Its close
// requests go to the state machine, which hides it to the tray instead.
class QuickVisibleWindow final : public QObject, public VisibleWindow {
 public:
  explicit QuickVisibleWindow(QQuickWindow& window);

  // Close requests are refused and handed to `owner` from now on.
  void routeCloseTo(ZephWindow& owner);
  // Shown once its first frame is drawn, so it never appears blank.
  void showAfterFirstFrame();

  void show(ShowCommand command) override;
  void hide() override;
  void bringToFront() override;
  [[nodiscard]] bool isMaximised() const override;
  [[nodiscard]] bool isMinimised() const override;
  [[nodiscard]] std::optional<WindowPlacement> placement() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QQuickWindow> window_;
  ZephWindow* closeOwner_ = nullptr;
};

}  // namespace kuvo::window
