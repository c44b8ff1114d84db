// kuvo_zeph: the host's start-up without Qt (stop agent, maintenance lock, single instance,
// restore of a running instance), then the application: the window and its tray, the native
// bridge behind run.kuvo/native, the window channel, and the UI module.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QSocketNotifier>
#include <QTimer>

#include "agent/stop_agent.h"
#include "entry/ui_module.h"
#include "in_process_host.h"
#include "platform/com_apartment.h"
#include "platform/command_line.h"
#include "platform/debug_console.h"
#include "platform/debug_output.h"
#include "platform/executable.h"
#include "platform/native_shell.h"
#include "quick_visible_window.h"
#include "quit_on_termination.h"
#include "startup/native_startup_system.h"
#include "startup/startup.h"
#include "tray_shell.h"
#include "window/window_channel.h"
#include "window/zeph_window.h"

namespace {

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Start-up messages come before the application exists; a minimal one is made for each box.
bool showStartupMessage(std::string_view text,
                        std::optional<std::chrono::milliseconds> closeAfter) {
  int argc = 1;
  char name[] = "kuvo_zeph";
  char* argv[] = {name, nullptr};
  const bool ownApplication = QCoreApplication::instance() == nullptr;
  std::unique_ptr<QApplication> application;
  if (ownApplication) application = std::make_unique<QApplication>(argc, argv);
  QMessageBox box(QMessageBox::Information, QStringLiteral("kuvo"), qText(text), QMessageBox::Ok);
  if (closeAfter) QTimer::singleShot(*closeAfter, &box, &QMessageBox::accept);
  box.exec();
  return true;
}

#ifdef KUVO_DEV_OVERRIDES
// Development builds (the demo) may take the rights the core would need; the fake core creates
// no adapter. Release builds do not contain this.
bool assumeElevated() {
  const char* value = std::getenv("KUVO_ASSUME_ELEVATED");
  return value != nullptr && std::string_view(value) == "1";
}
#endif

}  // namespace

int main(int argc, char** argv) {
  kuvo::startup::NativeStartupSystem system;
  const kuvo::startup::StartupCallbacks callbacks{
      .runStopAgent = kuvo::agent::stopOwnedCore,
      .showMessageBox = showStartupMessage,
      .writeDebugLine = kuvo::platform::writeDebugLine,
  };
  const auto startup = kuvo::startup::runStartup(kuvo::platform::commandLineArguments(argc, argv),
                                                 system, callbacks);
  if (startup.exitCode) return *startup.exitCode;

  // The C++ streams follow stdout and stderr to the new console.
  kuvo::platform::openDebugConsole([] {
    std::ios::sync_with_stdio(true);
    std::cout.clear();
    std::cerr.clear();
  });
  const kuvo::platform::ComApartment apartment;

  // Qt sees only the program's name: arguments of Qt's own (-platform, -style, …) must not
  // change how the client starts.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QApplication::setQuitOnLastWindowClosed(false);
  QGuiApplication::setApplicationDisplayName(QStringLiteral("kuvo"));
  // The install folder as the system spells it (UTF-16 on Windows): a narrow Qt string would
  // go through the ANSI code page and lose a folder named in Chinese.
  const kuvo::platform::PathResult executable = kuvo::platform::executableDirectory();
  const std::filesystem::path root =
      executable.error == 0
          ? executable.path
          : std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String());

  kuvo::InProcessHost::Options hostOptions;
#ifdef KUVO_DEV_OVERRIDES
  if (assumeElevated()) hostOptions.supervisor.isElevated = [] { return true; };
#endif
  kuvo::InProcessHost host(std::move(hostOptions));

  // The module (and its controller) must outlive the engine's window.
  std::unique_ptr<kuvo::UiModule> module;
  QQmlApplicationEngine engine;
  module = kuvo::UiModule::start(engine, {host.native(), host.window(), root});
  if (!module) {
    system.releaseInstanceLock();
    return kuvo::startup::kExitFailure;
  }

  kuvo::window::QuickVisibleWindow visible(module->window());
  const QIcon icon(QStringLiteral(":/kuvo/kuvo.ico"));
  module->window().setIcon(icon);
  kuvo::window::ZephWindow zeph(visible,
                                {.closeChannels = [&host] { host.closeChannels(); },
                                 .shutdownCore = [&host] { host.supervisor().shutdownCore(); }});
  // Windows has its hidden native window; elsewhere the toolkit's tray stands in for it.
  std::unique_ptr<kuvo::platform::NativeShell> shell = kuvo::platform::createNativeShell(
      zeph, {.instanceName = "run.kuvo.zeph", .iconModule = {}, .quitOnDestroy = true});
#ifdef _WIN32
  // Without it a second start could not find this one, nor would the session's end reach it.
  if (!shell) {
    system.releaseInstanceLock();
    return kuvo::startup::kExitFailure;
  }
#else
  if (!shell) {
    auto tray = std::make_unique<kuvo::window::TrayShell>(icon, &module->window());
    tray->setEvents(zeph);
    shell = std::move(tray);
  }
#endif
  zeph.attachShell(*shell);
  visible.routeCloseTo(zeph);
  shell->setVisibleWindow(static_cast<std::uintptr_t>(module->window().winId()));
  kuvo::window::WindowChannel windowChannel(zeph);
  host.setWindowHandler(&windowChannel);

  // A second start of the same user asks on the single-instance socket (Linux).
  std::unique_ptr<QSocketNotifier> restoreListener;
  if (system.instanceLock().held() && system.instanceLock().nativeHandle() >= 0) {
    restoreListener = std::make_unique<QSocketNotifier>(
        static_cast<qintptr>(system.instanceLock().nativeHandle()), QSocketNotifier::Read);
    QObject::connect(restoreListener.get(), &QSocketNotifier::activated, &application,
                     [&zeph, &system] { zeph.takeRestoreRequests(system.instanceLock()); });
  }
  // The end of a Linux session arrives as the session manager's quit or as a termination
  // signal; both end the loop, and the tear-down below stops the core. (Qt's commit-data request
  // comes before the session may still be cancelled, so it ends nothing.)
  const kuvo::window::QuitOnTermination quitOnTermination;

  (void)zeph.addTrayIcon();
  visible.showAfterFirstFrame();
  const int code = QApplication::exec();

  // The loop can also end without the exit path (the toolkit quit on its own).
  if (!zeph.exiting()) zeph.endSession();
  restoreListener.reset();
  system.releaseInstanceLock();
  return code;
}
