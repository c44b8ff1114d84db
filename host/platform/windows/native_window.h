#pragma once

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <memory>
#include <string>

#include "platform/native_shell.h"
#include "platform/windows/tray_menu.h"

namespace kuvo::platform {

// The hidden top-level window of class "<instance>.MainWindow": a second start finds it by its
// class (message-only windows cannot be found), the shell sends it "TaskbarCreated" and the
// tray icon's messages, and the exit request is posted to it.
class NativeWindow final : public NativeShell {
 public:
  static constexpr UINT kTrayCallbackMessage = WM_APP + 1;
  static constexpr UINT kExitRequestMessage = WM_APP + 2;
  static constexpr UINT kTrayIconId = 1;
  static constexpr WORD kIconResource = 101;

  // nullptr when the window cannot be created.
  [[nodiscard]] static std::unique_ptr<NativeWindow> create(ShellEvents& events,
                                                            const NativeShellOptions& options);
  ~NativeWindow() override;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  [[nodiscard]] bool trayAllowed() const override { return trayAllowed_; }
  [[nodiscard]] bool addTrayIcon() override;
  [[nodiscard]] bool modifyTrayIcon() override;
  void removeTrayIcon() override;
  [[nodiscard]] TrayMenuChoice showTrayMenu() override;
  void focusTrayIcon() override;
  void showWarning(std::string_view text) override;
  [[nodiscard]] bool postExitRequest() override;
  void setVisibleWindow(std::uintptr_t nativeHandle) override;
  void close() override;

  // Null once the window is destroyed.
  [[nodiscard]] HWND handle() const { return window_; }
  [[nodiscard]] UINT restoreMessage() const { return restoreMessage_; }
  [[nodiscard]] UINT taskbarCreatedMessage() const { return taskbarCreatedMessage_; }
  // The menu being tracked, which owner-draws its items through this window.
  [[nodiscard]] const TrayMenu* activeTrayMenu() const { return activeTrayMenu_; }

 private:
  NativeWindow(ShellEvents& events, const NativeShellOptions& options);

  [[nodiscard]] bool createWindow();
  [[nodiscard]] bool allowMessage(UINT message) const;
  [[nodiscard]] bool loadTrayIcon();
  void fillTrayData();
  [[nodiscard]] LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  [[nodiscard]] bool handleTrayCallback(LPARAM lParam);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  ShellEvents& events_;
  std::wstring className_;
  std::wstring restoreName_;
  std::wstring iconModulePath_;
  bool quitOnDestroy_;
  HWND window_ = nullptr;
  HWND visibleWindow_ = nullptr;
  NOTIFYICONDATAW trayData_{};
  HICON trayIcon_ = nullptr;
  HMODULE iconModule_ = nullptr;
  UINT taskbarCreatedMessage_ = 0;
  UINT restoreMessage_ = 0;
  bool trayAllowed_ = false;
  bool iconAdded_ = false;
  const TrayMenu* activeTrayMenu_ = nullptr;
};

}  // namespace kuvo::platform
