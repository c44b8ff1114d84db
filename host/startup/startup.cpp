#include "startup/startup.h"

#include "startup/handle_number.h"

namespace kuvo::startup {

namespace {

StartupResult exitWith(int code) {
  return {.exitCode = code};
}

int runStopAgent(const std::vector<std::string>& arguments, StartupSystem& system,
                 const StartupCallbacks& callbacks) {
  constexpr std::size_t kAgentArgumentCount = 4;  // program, option, P, R
  if (arguments.size() != kAgentArgumentCount) return kExitFailure;
  const auto process = parseHandleNumber(arguments[2]);
  const auto pipe = parseHandleNumber(arguments[3]);
  if (!process || !pipe) return kExitFailure;
  if (!system.isInheritedHandle(*process) || !system.isInheritedHandle(*pipe)) return kExitFailure;
  if (!callbacks.runStopAgent) return kExitFailure;
  return callbacks.runStopAgent(*process, *pipe);
}

// A lock that cannot be examined counts as present: never start while an installer may work.
bool maintenanceUnderway(StartupSystem& system) {
  return system.probeMaintenanceLock() != MaintenanceLock::kAbsent;
}

int showMaintenanceNotice(const StartupCallbacks& callbacks) {
  const bool shown = callbacks.showMessageBox &&
                     callbacks.showMessageBox(kMaintenanceText, kMaintenanceNoticeTime);
  if (!shown && callbacks.writeDebugLine) callbacks.writeDebugLine(kMaintenanceDebugLine);
  return kExitFailure;
}

void showAlreadyRunningNotice(const StartupCallbacks& callbacks, std::string_view text) {
  if (callbacks.showMessageBox) callbacks.showMessageBox(text, std::nullopt);
}

}  // namespace

StartupResult runStartup(const std::optional<std::vector<std::string>>& arguments,
                         StartupSystem& system, const StartupCallbacks& callbacks) {
  if (arguments && arguments->size() >= 2) {
    const std::string& mode = (*arguments)[1];
    if (mode == kStopCoreOption) return exitWith(kExitFailure);
    if (mode == kStopOwnedCoreOption) return exitWith(runStopAgent(*arguments, system, callbacks));
  }

  if (maintenanceUnderway(system)) return exitWith(showMaintenanceNotice(callbacks));

  switch (system.acquireInstanceLock()) {
    case InstanceLock::kAcquired:
      break;
    case InstanceLock::kHeldElsewhere:
      if (system.requestRestore()) return exitWith(kExitSuccess);
      // Unanswered: the instance may be on its way out, still holding the lock while it stops
      // its core. Once it lets go, this start takes its place instead of ending with nothing
      // running.
      if (system.awaitInstanceLock(kExitingInstanceWait) != InstanceLock::kAcquired) {
        showAlreadyRunningNotice(callbacks, kAlreadyRunningText);
        return exitWith(kExitSuccess);
      }
      break;
    case InstanceLock::kFailed:
      if (system.requestRestore()) return exitWith(kExitSuccess);
      showAlreadyRunningNotice(callbacks, kNoInstanceLockText);
      return exitWith(kExitSuccess);
  }

  // An installer may have started between the first look and taking the lock.
  if (maintenanceUnderway(system)) {
    const int code = showMaintenanceNotice(callbacks);
    system.releaseInstanceLock();
    return exitWith(code);
  }

  StartupResult result;
  if (arguments && !arguments->empty()) {
    result.uiArguments.assign(arguments->begin() + 1, arguments->end());
  }
  return result;
}

}  // namespace kuvo::startup
