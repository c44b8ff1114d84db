// kuvo_zeph: the host's start-up without Qt (stop agent, maintenance lock, single instance,
// restore of a running instance), then the application: the window and its tray, the native
// bridge behind run.kuvo/native, the window channel, and the UI module.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QSocketNotifier>
#include <QTimer>

#include "agent/stop_agent.h"
#include "channel/channel_names.h"
#include "channel/method_call.h"
#include "entry/licence_notices.h"
#include "entry/ui_module.h"
#include "in_process_host.h"
#include "platform/com_apartment.h"
#include "platform/command_line.h"
#include "platform/debug_console.h"
#include "platform/debug_output.h"
#include "platform/executable.h"
#include "platform/native_shell.h"
#include "qt_paths.h"
#include "quick_visible_window.h"
#include "quit_on_termination.h"
#include "startup/native_startup_system.h"
#include "startup/startup.h"
#include "tray_shell.h"
#include "window/window_channel.h"
#include "window/zeph_window.h"
#ifndef _WIN32
#include "helper/helper_client.h"
#include "helper/helper_protocol.h"
#endif

namespace {

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Start-up messages come before the application exists. Windows shows them as the Qt-free host
// does (a native box that closes itself, or the debug line when it cannot); Linux has no such
// box, so a minimal application is made for each one.
bool showStartupMessage(std::string_view text,
                        std::optional<std::chrono::milliseconds> closeAfter) {
#ifdef _WIN32
  return kuvo::startup::showNativeStartupBox(text, closeAfter);
#else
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
#endif
}

#ifdef KUVO_DEV_OVERRIDES
// Development builds (the demo) may take the rights the core would need; the fake core creates
// no adapter. Release builds do not contain this.
bool assumeElevated() {
  const char* value = std::getenv("KUVO_ASSUME_ELEVATED");
  return value != nullptr && std::string_view(value) == "1";
}

// Development builds only, for the tests that run this program: KUVO_DEV_REPORT=1 writes on
// standard error what they check (the window shown or hidden, the licence notices and the font
// found under the install folder, the module's entry arguments), and
// KUVO_DEV_START_CORE=<port>:<configuration file> has a core running, as after a connect, when
// the program ends.
void writeDevLine(const std::string& line) {
  std::cerr << "kuvo-dev: " << line << std::endl;
}

void reportForTests(kuvo::UiModule& module) {
  const char* wanted = std::getenv("KUVO_DEV_REPORT");
  if (wanted == nullptr || std::string_view(wanted) != "1") return;
  for (const kuvo::LicenceEntry& entry : kuvo::LicenceRegistry::instance().entries())
    writeDevLine((entry.text.empty() ? "licence missing: " : "licence found: ") + entry.component);
  // The family the UI module draws in.
  const bool font = QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK SC"));
  writeDevLine(font ? "font available" : "font missing");
  std::string arguments = "entry arguments:";
  for (const std::string& argument : module.entryArguments())
    arguments += " " + argument;
  writeDevLine(arguments);
  // The id lets a test send the window system's close request to this window.
  const std::string id = std::to_string(module.window().winId());
  QObject::connect(&module.window(), &QWindow::visibleChanged, [id](bool visible) {
    writeDevLine((visible ? "window visible " : "window hidden ") + id);
  });
}

void startCoreForTests(kuvo::InProcessHost& host) {
  const char* request = std::getenv("KUVO_DEV_START_CORE");
  if (request == nullptr) return;
  const std::string_view text(request);
  const std::size_t colon = std::min(text.find(':'), text.size());
  std::int64_t port = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + colon, port);
  std::ifstream file;
  if (colon < text.size()) file.open(std::string(text.substr(colon + 1)), std::ios::binary);
  if (parsed.ec != std::errc() || !file.is_open()) {
    writeDevLine("core not started: KUVO_DEV_START_CORE is not <port>:<file>");
    return;
  }
  kuvo::channel::ChannelMap arguments;
  arguments.set(std::string(kuvo::channel::argument::kConfig),
                std::string(std::istreambuf_iterator<char>(file), {}));
  arguments.set(std::string(kuvo::channel::argument::kControllerPort),
                kuvo::channel::ChannelValue::int64(port));
  const kuvo::channel::MethodReply reply = host.bridge().handle(
      {.method = std::string(kuvo::channel::method::kStartCore), .argument = arguments});
  writeDevLine(reply.isSuccess() ? "core started" : "core not started: " + reply.code());
}
#endif

#ifndef _WIN32
// On Linux the core runs in the helper service, so that no part of this Qt program holds a
// privilege. Development builds run it in this process (the demo, with the fake core) unless
// KUVO_HELPER_SOCKET names a helper to use.
std::unique_ptr<kuvo::bridge::RemoteCore> coreHelper() {
  std::string socket(kuvo::helper::kDefaultSocketPath);
#ifdef KUVO_DEV_OVERRIDES
  const char* chosen = std::getenv("KUVO_HELPER_SOCKET");
  if (chosen == nullptr || *chosen == '\0') return nullptr;
  socket = chosen;
#endif
  return std::make_unique<kuvo::helper::HelperConnection>(
      kuvo::helper::HelperConnection::Options{.socketPath = socket});
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Before anything of Qt, the start-up's own message boxes (Linux) included: an elevated
  // client loads no plugin or QML module from a folder its environment names.
  const auto qtPaths = kuvo::fixQtPathsWhenElevated();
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
#ifndef _WIN32
  hostOptions.remoteCore = coreHelper();
#endif
#ifdef KUVO_DEV_OVERRIDES
  if (assumeElevated()) hostOptions.supervisor.isElevated = [] { return true; };
#endif
  kuvo::InProcessHost host(std::move(hostOptions));

  // The module (and its controller) must outlive the engine's window.
  std::unique_ptr<kuvo::UiModule> module;
  QQmlApplicationEngine engine;
  kuvo::fixQmlPaths(engine, qtPaths);
  module = kuvo::UiModule::start(engine, {.native = host.native(),
                                          .window = host.window(),
                                          .root = root,
                                          .entryArguments = startup.uiArguments});
  if (!module) {
    system.releaseInstanceLock();
    return kuvo::startup::kExitFailure;
  }

  kuvo::window::QuickVisibleWindow visible(module->window());
  const QIcon icon(QStringLiteral(":/kuvo/kuvo.ico"));
  module->window().setIcon(icon);
  kuvo::window::ZephWindow zeph(visible, {.closeChannels = [&host] { host.closeChannels(); },
                                          .shutdownCore = [&host] { host.shutdownCore(); }});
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

#ifdef KUVO_DEV_OVERRIDES
  reportForTests(*module);
  startCoreForTests(host);
#endif
  (void)zeph.addTrayIcon();
  visible.showAfterFirstFrame();
  const int code = QApplication::exec();

  // The loop can also end without the exit path (the toolkit quit on its own).
  if (!zeph.exiting()) zeph.endSession();
  restoreListener.reset();
  system.releaseInstanceLock();
  return code;
}
