#pragma once

#include <string_view>

// The names both sides of the channels must agree on.
namespace kuvo::channel {

inline constexpr std::string_view kNativeChannel = "run.kuvo/native";
inline constexpr std::string_view kWindowChannel = "run.kuvo/window";

namespace method {
// run.kuvo/native
inline constexpr std::string_view kBootstrap = "bootstrap";
inline constexpr std::string_view kStartCore = "startCore";
inline constexpr std::string_view kStopCore = "stopCore";
inline constexpr std::string_view kKillCore = "killCore";
inline constexpr std::string_view kCoreState = "coreState";
inline constexpr std::string_view kMonotonicMillis = "monotonicMillis";
inline constexpr std::string_view kSaveSession = "saveSession";
inline constexpr std::string_view kLoadSession = "loadSession";
inline constexpr std::string_view kClearSession = "clearSession";
inline constexpr std::string_view kOpenWebsite = "openWebsite";
// run.kuvo/window
inline constexpr std::string_view kExitApp = "exitApp";
}  // namespace method

// Keys of the map arguments.
namespace argument {
inline constexpr std::string_view kConfig = "config";
inline constexpr std::string_view kControllerPort = "controllerPort";
inline constexpr std::string_view kSession = "session";
inline constexpr std::string_view kPath = "path";
}  // namespace argument

// Codes of the error replies; the UI side tells failures apart by these, never by message.
namespace error_code {
inline constexpr std::string_view kStorageUnavailable = "storage_unavailable";
inline constexpr std::string_view kRuntimeSettingsInvalid = "runtime_settings_invalid";
inline constexpr std::string_view kCoreStartFailed = "core_start_failed";
inline constexpr std::string_view kControllerPortInUse = "controller_port_in_use";
inline constexpr std::string_view kCoreStopSignalFailed = "core_stop_signal_failed";
inline constexpr std::string_view kCoreStopUnconfirmed = "core_stop_unconfirmed";
inline constexpr std::string_view kSessionSaveFailed = "session_save_failed";
inline constexpr std::string_view kSessionClearFailed = "session_clear_failed";
inline constexpr std::string_view kInvalidRequest = "invalid_request";
inline constexpr std::string_view kBrowserOpenFailed = "browser_open_failed";
inline constexpr std::string_view kExitFailed = "exit_failed";
// The Linux helper service runs a core for another client connection on this machine.
inline constexpr std::string_view kCoreInUseElsewhere = "core_in_use_elsewhere";
// The Linux helper service could not be reached, or does not speak our protocol.
inline constexpr std::string_view kHelperUnavailable = "helper_unavailable";
}  // namespace error_code

}  // namespace kuvo::channel
