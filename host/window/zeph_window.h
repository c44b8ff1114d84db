#pragma once

#include <functional>
#include <string_view>

#include "platform/named_lock.h"
#include "platform/native_shell.h"
#include "window/visible_window.h"

namespace kuvo::window {

inline constexpr std::string_view kTrayWarningText =
    "无法创建任务栏通知区域图标，窗口已保留。请在设置中选择“退出客户端”来退出并断开连接。";
inline constexpr std::string_view kExitFailedText = "无法退出客户端，请重试。";

// The main window's behaviour: closing hides it to the tray icon, the icon, its menu and a
// second start bring it back as it was, and the application ends only through the exit
// request or the end of the session, which tear everything down before the loop ends.
class ZephWindow final : public platform::ShellEvents {
 public:
  // What the exit path releases besides the tray icon; each runs at most once.
  struct Teardown {
    // Detaches the handlers of run.kuvo/window and run.kuvo/native from their channels.
    std::function<void()> closeChannels;
    // Stops or kills an owned core (CoreSupervisor::shutdownCore); waits up to about 3 s.
    std::function<void()> shutdownCore;
  };

  ZephWindow(VisibleWindow& window, Teardown teardown);
  ~ZephWindow() override = default;
  ZephWindow(const ZephWindow&) = delete;
  ZephWindow& operator=(const ZephWindow&) = delete;

  // The shell is made with this object as its events, so it comes second. Until then, and
  // once it is closed, there is no hidden window: no icon, no menu, no exit request.
  void attachShell(platform::NativeShell& shell);

  // Adds the icon, or updates it when it is there; false while exiting, when the tray's
  // messages cannot reach the window, or when the shell refuses.
  [[nodiscard]] bool addTrayIcon();
  // The visible window's close request: it is never closed, only hidden to the tray.
  void closeWindow();
  // Shows the window as it was before it was hidden, restored when minimised, and in front.
  void showMainWindow();
  void showTrayMenu();
  // Queues the exit; true when it is queued or already under way.
  [[nodiscard]] bool requestExit();
  // The session ends: tear down at once, as the process may end right after.
  void endSession();
  // Linux hears second starts on the single-instance lock's socket; call this when it becomes
  // readable. Requests of other users are dropped; while exiting, requests are taken and left
  // unanswered, so that the second start waits for this instance to end instead.
  void takeRestoreRequests(const platform::NamedLock& instanceLock);

  // platform::ShellEvents
  bool restoreRequested() override;
  void closeRequested() override { closeWindow(); }
  void trayIconActivated() override;
  void trayMenuRequested() override;
  void taskbarRestarted() override;
  void exitRequestArrived() override { destroy(); }
  void sessionEnding() override { endSession(); }

  [[nodiscard]] bool exiting() const { return exiting_; }
  [[nodiscard]] bool hiddenToTray() const { return hiddenToTray_; }
  [[nodiscard]] ShowCommand savedShowCommand() const { return savedShowCommand_; }
  [[nodiscard]] bool iconPresent() const { return iconPresent_; }
  [[nodiscard]] bool trayAllowed() const { return trayAllowed_; }
  [[nodiscard]] bool trayMenuOpen() const { return activeTrayMenu_; }

 private:
  void showTrayWarning();
  void destroy();

  VisibleWindow& window_;
  platform::NativeShell* shell_ = nullptr;
  Teardown teardown_;
  bool trayAllowed_ = false;
  bool iconPresent_ = false;
  bool hiddenToTray_ = false;
  bool exiting_ = false;
  ShowCommand savedShowCommand_ = ShowCommand::kNormal;
  // Set only while the shell tracks the menu; a second one must not open meanwhile.
  bool activeTrayMenu_ = false;
};

}  // namespace kuvo::window
