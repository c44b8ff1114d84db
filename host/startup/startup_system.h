#pragma once

#include <chrono>
#include <cstdint>

namespace kuvo::startup {

enum class MaintenanceLock {
  kAbsent,
  kPresent,
  kUnknown,  // it could not be examined
};

enum class InstanceLock {
  kAcquired,
  kHeldElsewhere,
  kFailed,  // it could not be created
};

// What start-up needs of the machine: the installer's maintenance lock, the single-instance lock,
// the running instance's restore request and the handles given to a stop agent.
class StartupSystem {
 public:
  virtual ~StartupSystem() = default;

  [[nodiscard]] virtual MaintenanceLock probeMaintenanceLock() = 0;
  // An acquired lock stays held until releaseInstanceLock() or the end of the process.
  [[nodiscard]] virtual InstanceLock acquireInstanceLock() = 0;
  virtual void releaseInstanceLock() = 0;
  // Tries to acquire the single-instance lock until it is acquired or `limit` has passed; the
  // last attempt's outcome.
  [[nodiscard]] virtual InstanceLock awaitInstanceLock(std::chrono::milliseconds limit) = 0;
  // Asks the running instance to show its main window; false when it could not be asked.
  [[nodiscard]] virtual bool requestRestore() = 0;
  [[nodiscard]] virtual bool isInheritedHandle(std::uint64_t value) = 0;
};

}  // namespace kuvo::startup
