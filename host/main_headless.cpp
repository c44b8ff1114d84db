// kuvo_zeph without its user interface: a test build, never shipped. It lets the Windows
// cross-build and the host tests run the real start-up (stop agent, maintenance lock, single
// instance, restore request); where the real program would start its window, it says that this
// build has none and ends with 1.
//
// With "--headless-window" as its first argument (there is no UI module to hand it to) it goes
// on like the real program where the system allows: the hidden main window, the tray icon and
// its menu, the native bridge and the message loop, with no visible window. It says on standard
// error when the main window would be shown or hidden, and ends with 0 when its loop ends.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "agent/stop_agent.h"
#include "bridge/core_supervisor.h"
#include "bridge/native_bridge.h"
#include "bridge/session_protector.h"
#include "platform/com_apartment.h"
#include "platform/command_line.h"
#include "platform/debug_console.h"
#include "platform/debug_output.h"
#include "platform/native_shell.h"
#include "startup/native_startup_system.h"
#include "startup/startup.h"
#include "window/visible_window.h"
#include "window/zeph_window.h"

namespace {

constexpr char kNoUserInterface[] = "kuvo: this build has no user interface\n";
constexpr std::string_view kHeadlessWindowOption = "--headless-window";

void say(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
}

// Stands where the toolkit's window would be, and reports what would happen to it.
class AbsentWindow final : public kuvo::window::VisibleWindow {
 public:
  void show(kuvo::window::ShowCommand /*command*/) override { say("kuvo: main window shown\n"); }
  void hide() override { say("kuvo: main window hidden\n"); }
  void bringToFront() override {}
  [[nodiscard]] bool isMaximised() const override { return false; }
  [[nodiscard]] bool isMinimised() const override { return false; }
  [[nodiscard]] std::optional<kuvo::window::WindowPlacement> placement() const override {
    return std::nullopt;
  }
};

// The window side of start-up, from the debug console to the end of the message loop; nullopt
// where this system has no native main window.
std::optional<int> runHeadlessWindow() {
  kuvo::platform::openDebugConsole({});
  const kuvo::platform::ComApartment apartment;

  kuvo::bridge::CoreSupervisor supervisor;
  kuvo::bridge::PlatformSessionProtector protector;
  kuvo::bridge::NativeBridge bridge(supervisor, protector);
  AbsentWindow window;
  kuvo::window::ZephWindow zeph(window, kuvo::window::ZephWindow::Teardown{
                                            .shutdownCore = [&] { supervisor.shutdownCore(); },
                                        });
  const auto shell = kuvo::platform::createNativeShell(
      zeph, kuvo::platform::NativeShellOptions{
                .instanceName = std::string(kuvo::startup::kInstanceName),
            });
  if (!shell) return std::nullopt;
  zeph.attachShell(*shell);
  (void)zeph.addTrayIcon();
  say("kuvo: main window ready\n");
  kuvo::platform::runMessageLoop();
  return kuvo::startup::kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  kuvo::startup::NativeStartupSystem system;
  const kuvo::startup::StartupCallbacks callbacks{
      .runStopAgent = kuvo::agent::stopOwnedCore,
      .showMessageBox = kuvo::startup::showNativeStartupBox,
      .writeDebugLine = kuvo::platform::writeDebugLine,
  };
  const auto result = kuvo::startup::runStartup(kuvo::platform::commandLineArguments(argc, argv),
                                                system, callbacks);
  if (result.exitCode) return *result.exitCode;

  if (!result.uiArguments.empty() && result.uiArguments.front() == kHeadlessWindowOption) {
    if (const auto exitCode = runHeadlessWindow()) {
      system.releaseInstanceLock();
      return *exitCode;
    }
  }
  // A GUI-subsystem program has no console of its own; a parent that gave it handles sees this.
  say(kNoUserInterface);
  system.releaseInstanceLock();
  return kuvo::startup::kExitFailure;
}
