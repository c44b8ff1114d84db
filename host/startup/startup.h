#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/startup_system.h"

namespace kuvo::startup {

inline constexpr std::string_view kStopCoreOption = "--stop-core";
inline constexpr std::string_view kStopOwnedCoreOption = "--stop-owned-core";

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// How long the maintenance notice stays up unless the user closes it first.
inline constexpr std::chrono::milliseconds kMaintenanceNoticeTime{5'000};

// How long a second start that found the running instance deaf to its restore request waits
// for that instance's lock: an instance stopping its core on the way out takes up to about
// three seconds to let go of it.
inline constexpr std::chrono::milliseconds kExitingInstanceWait{5'000};

inline constexpr std::string_view kMaintenanceText = "客户端正在安装、升级或卸载，请完成后再打开。";
inline constexpr std::string_view kAlreadyRunningText =
    "新版客户端已打开或正在启动。请从任务栏通知区域打开主窗口；若未显示，请稍后重试。";
inline constexpr std::string_view kNoInstanceLockText =
    "无法取得客户端单实例权限。请确认现有客户端状态后重试。";
inline constexpr std::string_view kMaintenanceDebugLine =
    "startup blocked by installation maintenance.";

// Runs the stop agent on the process handle P and pipe handle R; returns the exit code.
using StopAgentCallback = std::function<int(std::uint64_t processHandle, std::uint64_t pipeHandle)>;
// Shows a message box titled "kuvo" with an information icon. With closeAfter it closes itself
// after that time; it returns false when it could not arrange that, and then showed nothing.
using MessageBoxCallback =
    std::function<bool(std::string_view text, std::optional<std::chrono::milliseconds> closeAfter)>;
// Writes a line (without the "kuvo: " prefix) to the debugger output.
using DebugLineCallback = std::function<void(std::string_view message)>;

struct StartupCallbacks {
  StopAgentCallback runStopAgent;
  MessageBoxCallback showMessageBox;
  DebugLineCallback writeDebugLine;
};

struct StartupResult {
  // Set when the process ends now with this code; empty when the user interface starts.
  std::optional<int> exitCode;
  // The arguments after the program name, for the UI module.
  std::vector<std::string> uiArguments;
};

// Decides what this start of the program is: a stop agent, a start during maintenance, a second
// instance, or the one instance that goes on to its user interface holding the single-instance
// lock. `arguments` is the split command line, program first; nullopt when splitting failed.
[[nodiscard]] StartupResult runStartup(const std::optional<std::vector<std::string>>& arguments,
                                       StartupSystem& system, const StartupCallbacks& callbacks);

}  // namespace kuvo::startup
