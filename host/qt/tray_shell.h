#pragma once

#include <memory>
#include <string_view>

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWindow>

#include "platform/native_shell.h"

namespace kuvo::window {

// The tray of the Qt build where no native shell window exists (Linux): the toolkit's tray
// icon and a menu whose first entry is the bold default.
class TrayShell final : public QObject, public platform::NativeShell {
 public:
  static constexpr std::string_view kTip = "kuvo · 点击打开主窗口";
  static constexpr std::string_view kOpenText = "打开主窗口";
  static constexpr std::string_view kExitText = "退出客户端并断开连接";

  struct MenuItems {
    QAction* open = nullptr;
    QAction* exit = nullptr;
  };
  // The tray menu: "打开主窗口" as the bold default, a separator, then the exit item.
  static MenuItems fillMenu(QMenu& menu);

  TrayShell(QIcon icon, QWindow* visibleWindow);
  ~TrayShell() override;

  void setEvents(platform::ShellEvents& events) { events_ = &events; }

  [[nodiscard]] bool trayAllowed() const override { return true; }
  [[nodiscard]] bool addTrayIcon() override;
  [[nodiscard]] bool modifyTrayIcon() override;
  void removeTrayIcon() override;
  [[nodiscard]] platform::TrayMenuChoice showTrayMenu() override;
  void focusTrayIcon() override {}
  void showWarning(std::string_view text) override;
  [[nodiscard]] bool postExitRequest() override;
  void setVisibleWindow(std::uintptr_t) override {}
  void close() override;

 private:
  void activated(QSystemTrayIcon::ActivationReason reason);

  platform::ShellEvents* events_ = nullptr;
  QPointer<QWindow> visibleWindow_;
  QSystemTrayIcon icon_;
  bool closed_ = false;
};

}  // namespace kuvo::window
