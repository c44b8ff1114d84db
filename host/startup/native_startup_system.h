#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/named_lock.h"
#include "startup/startup_system.h"

namespace kuvo::startup {

// The name behind the single-instance lock, the restore request's window class and message and,
// on Windows, the installer's maintenance mutex ("<name>.maintenance").
inline constexpr std::string_view kInstanceName = "run.kuvo.zeph";

// Start-up's message box as the system shows it without a toolkit (Windows: a message box that
// closes itself when asked, or nothing and false when it cannot; Linux: a line on standard
// error). Every Windows program of the host shows its start-up boxes through this one.
[[nodiscard]] bool showNativeStartupBox(std::string_view text,
                                        std::optional<std::chrono::milliseconds> closeAfter);

// StartupSystem on the real locks of this machine. It holds the single-instance lock once
// acquired, for as long as it lives.
class NativeStartupSystem final : public StartupSystem {
 public:
  // Tests pass names and places of their own so that they never meet a real instance.
  struct Options {
    std::string instanceName = std::string(kInstanceName);
    // Linux only (Windows' names are machine-wide): the folder of the single-instance lock
    // instead of the user's own, and that of the maintenance marker instead of /run/kuvo.
    std::filesystem::path lockFolder;
    std::filesystem::path maintenanceFolder;
  };

  explicit NativeStartupSystem(std::string_view instanceName = kInstanceName);
  explicit NativeStartupSystem(Options options);

  [[nodiscard]] MaintenanceLock probeMaintenanceLock() override;
  [[nodiscard]] InstanceLock acquireInstanceLock() override;
  void releaseInstanceLock() override;
  [[nodiscard]] InstanceLock awaitInstanceLock(std::chrono::milliseconds limit) override;
  [[nodiscard]] bool requestRestore() override;
  [[nodiscard]] bool isInheritedHandle(std::uint64_t value) override;

  // The held lock, on whose socket Linux hears restore requests.
  [[nodiscard]] const platform::NamedLock& instanceLock() const { return instanceLock_; }

 private:
  std::string instanceName_;
  std::filesystem::path lockFolder_;
  std::filesystem::path maintenanceFolder_;
  platform::NamedLock instanceLock_;
};

}  // namespace kuvo::startup
