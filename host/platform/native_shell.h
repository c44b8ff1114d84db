#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kuvo::platform {

// What the user picked in the tray menu.
enum class TrayMenuChoice {
  kDismissed,
  kOpenMainWindow,
  kExit,
  kUnavailable,  // the menu could not be built, so nothing was shown
};

// What reaches the main window from outside the visible window: the shell, the tray icon, a
// second start and the end of the session. Every call comes on the thread that runs the loop.
class ShellEvents {
 public:
  virtual ~ShellEvents() = default;

  // A second start asked for the main window; whether it comes back (not while exiting).
  [[nodiscard]] virtual bool restoreRequested() = 0;
  // A close request that reached the hidden window instead of the visible one.
  virtual void closeRequested() = 0;
  // The tray icon was clicked, double-clicked or selected with the keyboard.
  virtual void trayIconActivated() = 0;
  virtual void trayMenuRequested() = 0;
  // The taskbar was created anew (the shell restarted); any icon added before is gone.
  virtual void taskbarRestarted() = 0;
  // The request queued by NativeShell::postExitRequest arrived.
  virtual void exitRequestArrived() = 0;
  // The session really ends; the process may be ended as soon as this returns.
  virtual void sessionEnding() = 0;
};

// The part of the main window the user does not see: a hidden top-level window that the
// shell, the tray icon and a second start reach, with the tray icon and its menu.
class NativeShell {
 public:
  virtual ~NativeShell() = default;

  // Whether the tray's messages can reach the window (an elevated window must let them in).
  [[nodiscard]] virtual bool trayAllowed() const = 0;
  // Adds the icon with the current notification behaviour; on failure nothing stays added.
  [[nodiscard]] virtual bool addTrayIcon() = 0;
  // Updates the icon already added.
  [[nodiscard]] virtual bool modifyTrayIcon() = 0;
  virtual void removeTrayIcon() = 0;
  // Shows the tray menu at the icon and returns once the user chose or dismissed it.
  [[nodiscard]] virtual TrayMenuChoice showTrayMenu() = 0;
  // Gives the keyboard focus back to the notification area.
  virtual void focusTrayIcon() = 0;
  // A warning box titled "kuvo" owned by the visible window; blocks until it is closed.
  virtual void showWarning(std::string_view text) = 0;
  // Queues the exit request to the window itself; false when it cannot be queued.
  [[nodiscard]] virtual bool postExitRequest() = 0;
  // The visible window's native handle: its title bar follows the user's light or dark
  // setting, and warning boxes belong to it.
  virtual void setVisibleWindow(std::uintptr_t nativeHandle) = 0;
  // Destroys the hidden window; with quitOnDestroy this ends the thread's message loop.
  virtual void close() = 0;
};

struct NativeShellOptions {
  // "<instanceName>.MainWindow" is the window's class, "<instanceName>.RestoreMainWindow" the
  // message a second start sends; tests use names of their own.
  std::string instanceName;
  // The module holding icon resource 101; empty: this program.
  std::filesystem::path iconModule;
  bool quitOnDestroy = true;
};

// The hidden window; nullptr when it cannot be created, or where the toolkit's own tray stands
// in for it (Linux).
[[nodiscard]] std::unique_ptr<NativeShell> createNativeShell(ShellEvents& events,
                                                             const NativeShellOptions& options);

// Runs this thread's message loop until the quit message. Only where createNativeShell makes
// a window; elsewhere the toolkit runs the loop.
void runMessageLoop();

}  // namespace kuvo::platform
