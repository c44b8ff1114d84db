#pragma once

#include "platform/error_code.h"

namespace kuvo::platform {

// The user's folder for local application data, created if missing: %LOCALAPPDATA% on
// Windows; $XDG_DATA_HOME (default ~/.local/share) on Linux.
[[nodiscard]] PathResult userDataFolder();

// Creates parent/"kuvo-zeph" if missing and limits it to the current user (and LocalSystem on
// Windows), also when it already existed; the answer is the directory's path.
[[nodiscard]] PathResult protectRuntimeDirectory(const std::filesystem::path& parent);

}  // namespace kuvo::platform
