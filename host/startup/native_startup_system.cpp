#include "startup/native_startup_system.h"

#include "platform/inherited_handle.h"
#include "platform/restore_request.h"

namespace kuvo::startup {

NativeStartupSystem::NativeStartupSystem(std::string_view instanceName)
    : instanceName_(instanceName) {}

MaintenanceLock NativeStartupSystem::probeMaintenanceLock() {
  switch (platform::NamedLock::probe(instanceName_ + ".maintenance").presence) {
    case platform::NamedLock::Presence::kAbsent:
      return MaintenanceLock::kAbsent;
    case platform::NamedLock::Presence::kPresent:
      return MaintenanceLock::kPresent;
    case platform::NamedLock::Presence::kUnknown:
      return MaintenanceLock::kUnknown;
  }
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

void NativeStartupSystem::releaseInstanceLock() {
  instanceLock_.release();
}

bool NativeStartupSystem::requestRestore() {
  return platform::requestRestore(instanceName_);
}

bool NativeStartupSystem::isInheritedHandle(std::uint64_t value) {
  return platform::isInheritedHandle(value);
}

}  // namespace kuvo::startup
