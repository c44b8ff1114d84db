// kuvo_zeph without its user interface: a test build, never shipped. It lets the Windows
// cross-build and the host tests run the real start-up (stop agent, maintenance lock, single
// instance, restore request); where the real program would start its window, it says that this
// build has none and ends with 1.
#include <cstdio>

#include "agent/stop_agent.h"
#include "platform/command_line.h"
#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "startup/native_startup_system.h"
#include "startup/startup.h"

namespace {
constexpr char kNoUserInterface[] = "kuvo: this build has no user interface\n";
}  // namespace

int main(int argc, char** argv) {
  kuvo::startup::NativeStartupSystem system;
  const kuvo::startup::StartupCallbacks callbacks{
      .runStopAgent = kuvo::agent::stopOwnedCore,
      .showMessageBox =
          [](std::string_view text, std::optional<std::chrono::milliseconds> closeAfter) {
            return kuvo::platform::showMessageBox(text, closeAfter) !=
                   kuvo::platform::MessageBoxResult::kNoTimer;
          },
      .writeDebugLine = kuvo::platform::writeDebugLine,
  };
  const auto result = kuvo::startup::runStartup(kuvo::platform::commandLineArguments(argc, argv),
                                                system, callbacks);
  if (result.exitCode) return *result.exitCode;

  // A GUI-subsystem program has no console of its own; a parent that gave it handles sees this.
  std::fputs(kNoUserInterface, stderr);
  std::fflush(stderr);
  system.releaseInstanceLock();
  return kuvo::startup::kExitFailure;
}
