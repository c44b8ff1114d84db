/*
 * Carries out start-up's lock, restore and message box requests through the platform layer,
 * translating its results into start-up's own enums. One instance name, fixed at construction,
 * goes to the maintenance probe, the instance lock and the restore request, so they concern the
 * same instance. The waiting acquire repeats the plain one, and both work on the same lock member.
 */
#include "startup/native_startup_system.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/inherited_handle.h"
#include "platform/maintenance.h"
#include "platform/message_box.h"
#include "platform/restore_request.h"

namespace kuvo::startup {

bool showNativeStartupBox(std::string_view text,
                          std::optional<std::chrono::milliseconds> closeAfter) {
  // False only for a box that could not be made to close itself, which was then not shown.
  return platform::showMessageBox(text, closeAfter) != platform::MessageBoxResult::kNoTimer;
}

NativeStartupSystem::NativeStartupSystem(std::string_view instanceName)
    : NativeStartupSystem(Options{.instanceName = std::string(instanceName)}) {}

// Members initialise in declaration order, so lockFolder_ is filled before instanceLock_ is built
// from it; options.lockFolder has been moved from by then.
NativeStartupSystem::NativeStartupSystem(Options options)
    : instanceName_(std::move(options.instanceName)),
      lockFolder_(std::move(options.lockFolder)),
      maintenanceFolder_(std::move(options.maintenanceFolder)),
      instanceLock_(lockFolder_) {}

MaintenanceLock NativeStartupSystem::probeMaintenanceLock() {
  switch (platform::probeMaintenance(instanceName_, maintenanceFolder_).presence) {
    case platform::NamedLock::Presence::kAbsent:
      return MaintenanceLock::kAbsent;
    case platform::NamedLock::Presence::kPresent:
      return MaintenanceLock::kPresent;
    case platform::NamedLock::Presence::kUnknown:
      return MaintenanceLock::kUnknown;
  }
  // A value outside the enum counts as unknown, which runStartup() treats as maintenance under
  // way.
  return MaintenanceLock::kUnknown;
}

InstanceLock NativeStartupSystem::acquireInstanceLock() {
  switch (instanceLock_.acquire(instanceName_)) {
    case platform::NamedLock::Outcome::kAcquired:
      return InstanceLock::kAcquired;
    case platform::NamedLock::Outcome::kHeldElsewhere:
      return InstanceLock::kHeldElsewhere;
    case platform::NamedLock::Outcome::kFailed:
      return InstanceLock::kFailed;
  }
  return InstanceLock::kFailed;
}

InstanceLock NativeStartupSystem::awaitInstanceLock(std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kRetryInterval{50};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const InstanceLock outcome = acquireInstanceLock();
    // The deadline is tested after each attempt, so a zero limit still tries once, and kFailed
    // ends the wait immediately. With a limit of 120 ms, attempts come at about 0, 50, 100 and 150
    // ms.
    if (outcome != InstanceLock::kHeldElsewhere || std::chrono::steady_clock::now() >= deadline) {
      return outcome;
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
}

void NativeStartupSystem::releaseInstanceLock() {
  instanceLock_.release();
}

bool NativeStartupSystem::requestRestore() {
  return platform::requestRestore(instanceName_, platform::kRestoreAnswerLimit, lockFolder_);
}

bool NativeStartupSystem::isInheritedHandle(std::uint64_t value) {
  return platform::isInheritedHandle(value);
}

}  // namespace kuvo::startup
